// placeholder until the path and settings code lands
namespace kirune { int kSettingsPlaceholder = 0; }
