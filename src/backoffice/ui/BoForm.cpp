/*
 * Turns field descriptions into labelled editors tied to the form's TFieldBinder. Add runs Create,
 * which makes the widget, binds it and records it by column, and then Place, which puts label and
 * editor into the grid. Hidden fields stop after Create and are not bound, so the binder neither
 * loads nor returns them, yet Editor still finds them by column.
 */
#include "backoffice/ui/BoForm.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>

namespace kirune {

TFormGrid::TFormGrid(QWidget *parent, QGridLayout *grid, int perRow, TFieldBinder &binder)
    : FParent(parent), FGrid(grid), FPerRow(perRow), FBinder(binder)
{
}

QWidget *TFormGrid::Create(const TFormField &f)
{
    const auto name = [&f](const char *prefix) {
        if (!f.Named) return QString();
        return f.Name.isEmpty() ? QLatin1String(prefix) + f.Column : f.Name;
    };
    QWidget *w = nullptr;
    switch (f.Kind) {
    case TFieldKind::Text:
    case TFieldKind::Number: {
        // A number passes 0, which NewEdit takes as no limit; its range comes from the validator
        // the binder adds.
        QLineEdit *e = NewEdit(FParent, name("edt"), f.Kind == TFieldKind::Text ? f.MaxLength : 0);
        if (f.Shown) (f.Kind == TFieldKind::Text ? FBinder.Text(f.Column, e) : FBinder.Number(f.Column, e));
        w = e;
        break;
    }
    case TFieldKind::Date: {
        auto *d = new TDateBox(FParent);
        d->setObjectName(name("dt"));
        if (f.Shown) FBinder.Date(f.Column, d);
        w = d;
        break;
    }
    case TFieldKind::Combo:
    case TFieldKind::Keyed: {
        auto *c = new QComboBox(FParent);
        c->setObjectName(name("cb"));
        if (!f.Hint.isEmpty()) {
            c->setToolTip(f.Hint);
            c->setAccessibleName(f.Hint); // a box without a label of its own is known by its hint
        }
        if (f.Kind == TFieldKind::Combo) {
            c->addItems(LookupItems(f.Items));
            if (f.Shown) FBinder.Combo(f.Column, c, f.Flag);
        } else if (f.Shown) {
            // The list is still empty here: its rows must be filled in before a record is loaded,
            // or the key is not found and nothing is picked.
            FBinder.Keyed(f.Column, c);
        }
        w = c;
        break;
    }
    case TFieldKind::Radios: {
        // A row of buttons in a box of its own; button ids are the item codes.
        auto *box = new QWidget(FParent);
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        auto *g = new QButtonGroup(box);
        g->setObjectName(name("rg"));
        const QStringList items = LookupItems(f.Items);
        for (int i = 0; i < items.size(); ++i) {
            auto *r = new QRadioButton(items[i], box);
            if (f.Named) r->setObjectName(g->objectName() + QString::number(i));
            // The explicit id is the code that Load and Values exchange; ids Qt assigns by itself
            // are negative, which Values reads as nothing picked.
            g->addButton(r, i);
            row->addWidget(r);
        }
        if (f.Shown) FBinder.Radios(f.Column, g, f.Flag);
        FGroups.insert(f.Column, g);
        w = box;
        break;
    }
    case TFieldKind::Memo: {
        auto *m = new QPlainTextEdit(FParent);
        m->setObjectName(name("mm"));
        if (f.Shown) FBinder.Memo(f.Column, m);
        w = m;
        break;
    }
    }
    if (f.Required) w->setProperty("tag", 1);
    if (!f.Tip.isEmpty()) w->setToolTip(f.Tip);
    if (!f.Shown) w->hide();
    FEditors.insert(f.Column, w);
    return w;
}

QWidget *TFormGrid::Add(const TFormField &f)
{
    QWidget *w = Create(f);
    if (f.Shown) Place(f.Label, w, f.Cell);
    return w;
}

void TFormGrid::Add(const QList<TFormField> &fields)
{
    for (const TFormField &f : fields) Add(f);
}

void TFormGrid::Place(const QString &label, QWidget *w, int cell)
{
    // With two fields to a row, cell 3 lands in row 1, its label in grid column 2 and its editor
    // in column 3.
    const int i = cell >= 0 ? cell : FNext;
    auto *l = new QLabel(label, FParent);
    l->setBuddy(w);
    FGrid->addWidget(l, i / FPerRow, (i % FPerRow) * 2);
    FGrid->addWidget(w, i / FPerRow, (i % FPerRow) * 2 + 1);
    // A cell below the next free one does not move the counter back; cell 7 makes the next field
    // take 8.
    FNext = qMax(FNext, i + 1);
}

} // namespace kirune
