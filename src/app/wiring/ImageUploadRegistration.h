#pragma once
// Plugs the upload worker into the desktop client: the shell's picture
// uploads (ShellRegistry().StartImageUpload) start a TFtpClientThread whose
// completion reaches the receiver's ImageUploaded (room pictures) or
// IMImageUploaded (one-to-one pictures), and at quit every transfer is
// cancelled and waited for (at most quitWaitMs).
namespace kirune {

void RegisterTransfers(int quitWaitMs = 3000);

} // namespace kirune
