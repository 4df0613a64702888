#pragma once
// The edit forms described as tables of fields. A field names the column it
// edits, its label, the kind of editor and that editor's limits; TFormGrid
// turns each into the labelled editor in the next cell of a grid and binds it
// to the form's TFieldBinder (the binder adds the whole-number validator).
// Editors are created in table order, which is also their tab order.
//
// Object names follow the kind: "edt" + column for texts and numbers, "dt"
// for dates, "cb" for pick lists, "mm" for memos, "rg" for radio groups (the
// buttons are "rg" + column + item index; the button ids are the item codes).
#include "backoffice/data/Lookups.h"
#include "backoffice/ui/BoUi.h"

#include <QHash>
#include <QList>
#include <QString>

class QButtonGroup;
class QGridLayout;
class QWidget;

namespace kirune {

enum class TFieldKind {
    Text,   // QLineEdit, MaxLength
    Number, // QLineEdit of whole numbers
    Date,   // TDateBox
    Combo,  // QComboBox of the lookup's items (index = code)
    Keyed,  // QComboBox filled later from rows (item data = key)
    Radios, // a row of radio buttons of the lookup's items (id = code)
    Memo,   // QPlainTextEdit
};

struct TFormField {
    TFieldKind Kind = TFieldKind::Text;
    QString Column;
    QString Label;
    int MaxLength = 0;           // Text only; 0: no limit
    TLookupKind Items = LK_None; // Combo and Radios
    bool Flag = false;           // a yes/no column: the first item stores 1
    QString Hint;                // tool tip and accessible name of a pick list
    int Cell = -1;               // the grid cell (counted in fields); -1: the next one
    bool Named = true;           // false: the editor (and its buttons) get no object name
    bool Shown = true;           // false: created hidden, neither placed nor bound
    QString Name;                // the object name when it is not the kind's prefix and the column
    bool Required = false;       // must not be empty on saving (CheckRequiredControls)
    QString Tip;                 // the tool tip, which names the field in the "must not be empty" message
};

class TFormGrid {
public:
    // Editors are created as children of `parent` and laid out in `grid`,
    // `perRow` fields (a label and its editor) to a row.
    TFormGrid(QWidget *parent, QGridLayout *grid, int perRow, TFieldBinder &binder);

    // Creates and binds the field's editor and places it with its label.
    QWidget *Add(const TFormField &f);
    void Add(const QList<TFormField> &fields);
    // Creates and binds the editor only (the caller lays it out).
    QWidget *Create(const TFormField &f);
    // A hand-made editor with its label, in the next cell (or `cell`).
    void Place(const QString &label, QWidget *w, int cell = -1);
    // How many cells the fields placed so far take.
    int Count() const { return FNext; }

    // The editor of a column, as made by the table; null when none.
    template <class T> T *Editor(const QString &column) const { return qobject_cast<T *>(FEditors.value(column)); }
    QButtonGroup *Group(const QString &column) const { return FGroups.value(column); }

private:
    QWidget *FParent;
    QGridLayout *FGrid;
    int FPerRow;
    TFieldBinder &FBinder;
    int FNext = 0;
    QHash<QString, QWidget *> FEditors;
    QHash<QString, QButtonGroup *> FGroups;
};

} // namespace kirune
