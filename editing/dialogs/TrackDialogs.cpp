/*
 * Builds the delete confirmation and the property dialogs for one track and for several. The
 * caller fills a dialog's public fields, Prepare copies them into the controls, and accept copies
 * the edited texts back, so the fields are both input and result. Prepare runs on the first show
 * unless the caller has already called it. Flags record whether the user typed into artist or
 * genre; with several tracks they decide whether accept first asks how the texts are to be
 * applied.
 */
#include "editing/dialogs/TrackDialogs.h"

#include "editing/controllers/EditTexts.h"
#include "platform/ui/CByteLimitEdit.h"
#include "platform/ui/Skin.h"
#include "shell/common/MessageBox.h"
#include "shell/stage/CHelpTopicRef.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// These two helpers convert between the program's UTF-8 strings and Qt's, so texts outside ASCII
// survive the way into the controls and back.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string S(const QString& text)
{
    return text.toStdString();
}

// OK and Cancel in a row, right-aligned.
QHBoxLayout* OkCancel(QDialog& dialog)
{
    // The row has no parent yet; the caller must add it to a layout, which then owns it. It is
    // returned so that a caller can append further buttons.
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* ok = new QPushButton("OK", &dialog);
    platform::ui::SetControlId(*ok, IDOK);
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", &dialog);
    platform::ui::SetControlId(*cancel, IDCANCEL);
    // accept and reject are virtual, so the connections made here run the overrides of the dialog
    // that is passed in.
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

platform::ui::CByteLimitEdit* LimitedEdit(QWidget& parent, int id)
{
    auto* edit = new platform::ui::CByteLimitEdit(&parent);
    platform::ui::SetControlId(*edit, id);
    // One limit of 255 for every text field, title, artist and genre alike.
    edit->SetLimitText(255);
    return edit;
}

QLabel* Fact(QWidget& parent, int id)
{
    auto* label = new QLabel(&parent);
    platform::ui::SetControlId(*label, id);
    return label;
}

void Caption(QDialog& dialog)
{
    dialog.setWindowTitle(Q(LoadMessageText(kTextApplicationTitle)));
    platform::ui::ApplySkin(dialog);
}

} // namespace

// --- Delete confirmation ------------------------------------------------------------

CDlgDeleteTbConfirm::CDlgDeleteTbConfirm(QWidget* parent) : QDialog(parent)
{
    Caption(*this);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    platform::ui::SetControlId(*icon, kIconId);
    icon->setPixmap(platform::ui::MessageIconPixmap(platform::ui::kIconExclamation));
    top->addWidget(icon);
    top->addWidget(new QLabel(Q(LoadMessageText(kTextDeleteConfirm)), this));
    layout->addLayout(top);
    // The Help button is appended to the finished row and so stands to the right of Cancel.
    QHBoxLayout* buttons = OkCancel(*this);
    auto* help = new QPushButton("Help", this);
    platform::ui::SetControlId(*help, kHelpId);
    QObject::connect(help, &QPushButton::clicked, this, [this] { OnHelp(); });
    buttons->addWidget(help);
    layout->addLayout(buttons);
}

void CDlgDeleteTbConfirm::OnHelp()
{
    // Does nothing without a help object or for a project kind other than 1 and 2. Kind 1 opens
    // the PCM topic, kind 2 the DSD topic.
    CHelpTopicRef* help = GetHelpTopicRef();
    if (help == nullptr || (projectKind != 1 && projectKind != 2))
        return;
    (void)help->ShowHelp(parentWidget(), kProgramHelpMap, projectKind == 1 ? "ID_PCM_AUDIODEL" : "ID_DSD_AUDIODEL");
}

// --- Single track -------------------------------------------------------------------

CDlgSongPropSingle::CDlgSongPropSingle(QWidget* parent) : QDialog(parent)
{
    Caption(*this);
    auto* layout = new QVBoxLayout(this);
    m_group = new QGroupBox(this);
    platform::ui::SetControlId(*m_group, kGroupId);
    auto* grid = new QGridLayout(m_group);
    m_title = LimitedEdit(*this, kTitleId);
    m_artist = LimitedEdit(*this, kArtistId);
    m_genre = LimitedEdit(*this, kGenreId);
    int row = 0;
    // Adds a label and its field as the next grid row and returns the label, which the loop below
    // needs for the rows that can be hidden. row is captured by reference and moves on with each
    // call. A label id of 0 means that the label gets no control id.
    const auto addRow = [&](const char* label, QWidget* field, int labelId) {
        auto* name = new QLabel(label, m_group);
        if (labelId != 0)
            platform::ui::SetControlId(*name, labelId);
        grid->addWidget(name, row, 0);
        grid->addWidget(field, row, 1);
        ++row;
        return name;
    };
    addRow("Title", m_title, 0);
    addRow("Artist", m_artist, 0);
    addRow("Genre", m_genre, 0);
    // The three arrays run in parallel, so an entry must be added or moved in all of them. Index
    // 4, for example, gives kEffectsId, the name "Noise reduction" and label id 1285.
    const int factIds[] = {kLengthId, kFormatId, kChannelsId, kFadesId, kEffectsId, kNormalizeId};
    const char* factNames[] = {"Length", "Format", "Channels", "Fades", "Noise reduction", "Normalize"};
    const int labelIds[] = {1284, 0, 1288, 1289, 1285, 1286};
    for (int i = 0; i < 6; ++i) {
        QLabel* value = Fact(*m_group, factIds[i]);
        // The order of the values is the order of the facts array in Prepare, which fills them by
        // index.
        m_facts.push_back(value);
        QLabel* name = addRow(factNames[i], value, labelIds[i]);
        // Label and value are both remembered, since hiding only one would leave half a row. With
        // the heading and the table added below, m_effectRows ends up with 2 x 2 + 2 = 6 widgets.
        if (factIds[i] == kEffectsId || factIds[i] == kNormalizeId) {
            m_effectRows.push_back(name);
            m_effectRows.push_back(value);
        }
    }
    auto* realtime = new QLabel("Real-time effects", m_group);
    platform::ui::SetControlId(*realtime, 1287);
    // Three edit rows and six facts take rows 0 to 8, so the heading lands in row 9 and the table
    // in row 10, both across the two columns.
    grid->addWidget(realtime, row++, 0, 1, 2);
    m_list = new QTableWidget(0, 2, m_group);
    platform::ui::SetControlId(*m_list, kListId);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->verticalHeader()->hide();
    grid->addWidget(m_list, row++, 0, 1, 2);
    m_effectRows.push_back(realtime);
    m_effectRows.push_back(m_list);
    layout->addWidget(m_group);
    layout->addLayout(OkCancel(*this));
    // textEdited comes only from the user's typing and not from setText, so filling the field in
    // Prepare does not count as a change. The title has no such flag.
    QObject::connect(m_artist, &QLineEdit::textEdited, this, [this] { artistChanged = true; });
    QObject::connect(m_genre, &QLineEdit::textEdited, this, [this] { genreChanged = true; });
}

CDlgSongPropSingle::~CDlgSongPropSingle() = default;

void CDlgSongPropSingle::SetEffectRows(const std::vector<std::string>& names, const std::vector<uint32_t>& flags)
{
    m_names = names;
    m_flags = flags;
    // Keeps one flag per name: three names with one flag give two more flags of 0, shown as off,
    // and surplus flags are cut. Prepare relies on this when it indexes both lists with the same
    // i.
    m_flags.resize(m_names.size(), 0);
}

void CDlgSongPropSingle::Prepare()
{
    // Set first, so that the show event does not fill the controls a second time after an explicit
    // call.
    m_prepared = true;
    m_title->setText(Q(title));
    m_artist->setText(Q(artist));
    m_genre->setText(Q(genre));
    const std::string* facts[] = {&length, &format, &channels, &fades, &effects, &normalize};
    for (size_t i = 0; i < m_facts.size(); ++i)
        m_facts[i]->setText(Q(*facts[i]));
    // clear() also removes the header texts, so they are set again each time. The rows themselves
    // go only with setRowCount(0); without it a second Prepare would append to the old ones.
    m_list->clear();
    m_list->setHorizontalHeaderLabels({Q(LoadMessageText(kTextEffectColumn)), Q(LoadMessageText(kTextStateColumn))});
    m_list->setRowCount(0);
    for (size_t i = 0; i < m_names.size(); ++i) {
        const int row = m_list->rowCount();
        m_list->insertRow(row);
        m_list->setItem(row, 0, new QTableWidgetItem(Q(m_names[i])));
        m_list->setItem(row, 1,
                        new QTableWidgetItem(Q(LoadMessageText(m_flags[i] != 0 ? kTextEffectOn : kTextEffectOff))));
    }
    // A DSD project has no effect rows: the rows below move up and the dialog shrinks.
    for (QWidget* w : m_effectRows)
        w->setVisible(layoutKind != 2);
    // The group is shrunk before the dialog, because the dialog's fitting size depends on the
    // group's.
    if (layoutKind == 2) {
        m_group->adjustSize();
        adjustSize();
    }
    // Only typing after this point counts as a change; a repeated Prepare drops what was typed
    // before.
    artistChanged = false;
    genreChanged = false;
}

void CDlgSongPropSingle::showEvent(QShowEvent* event)
{
    // A dialog that is shown again keeps the texts in its controls. New field values reach the
    // controls only through another call of Prepare.
    if (!m_prepared)
        Prepare();
    QDialog::showEvent(event);
}

void CDlgSongPropSingle::accept()
{
    // The fields change only here, so after Cancel they still hold the caller's values, although
    // the change flags may already be set.
    title = S(m_title->text());
    artist = S(m_artist->text());
    genre = S(m_genre->text());
    QDialog::accept();
}

platform::ui::CByteLimitEdit& CDlgSongPropSingle::Edit(int id) const
{
    // Every id other than title and artist gives the genre edit.
    return id == kTitleId ? *m_title : id == kArtistId ? *m_artist : *m_genre;
}

int CDlgSongPropSingle::EffectRowCount() const
{
    // Gives -1 when Prepare has hidden the table for layout kind 2, as distinct from 0 for a
    // visible table without rows. isHidden() is asked because isVisible() would also be false as
    // long as the dialog itself is not shown.
    return m_list->isHidden() ? -1 : m_list->rowCount();
}

// --- Multiple-track question ---------------------------------------------------------

CDlgSongConfirmMultiple::CDlgSongConfirmMultiple(QWidget* parent) : QDialog(parent)
{
    Caption(*this);
    auto* layout = new QVBoxLayout(this);
    m_replace = new QRadioButton("Replace the texts of every track", this);
    platform::ui::SetControlId(*m_replace, kReplaceId);
    m_fill = new QRadioButton("Fill only the tracks whose text is empty", this);
    platform::ui::SetControlId(*m_fill, kFillId);
    // Replacing is the preset choice, so OK without a further click gives check 0.
    m_replace->setChecked(true);
    layout->addWidget(m_replace);
    layout->addWidget(m_fill);
    layout->addLayout(OkCancel(*this));
}

void CDlgSongConfirmMultiple::accept()
{
    // 1 stands for filling only the empty texts, 0 for replacing all. On Cancel check keeps its
    // earlier value.
    check = m_fill->isChecked() ? 1 : 0;
    QDialog::accept();
}

QRadioButton& CDlgSongConfirmMultiple::Radio(int id) const
{
    // Every id other than kFillId gives the replace button.
    return id == kFillId ? *m_fill : *m_replace;
}

// --- Multiple tracks ----------------------------------------------------------------

CDlgSongPropMultiple::CDlgSongPropMultiple(QWidget* parent) : QDialog(parent)
{
    Caption(*this);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    m_artist = LimitedEdit(*this, kArtistId);
    m_genre = LimitedEdit(*this, kGenreId);
    grid->addWidget(new QLabel("Artist", this), 0, 0);
    grid->addWidget(m_artist, 0, 1);
    grid->addWidget(new QLabel("Genre", this), 1, 0);
    grid->addWidget(m_genre, 1, 1);
    // Prepare addresses these facts by position: 0 is the length, 1 the format, 2 the count.
    // Artist and genre take grid rows 0 and 1, so fact i goes to row 2 + i and the count to row 4.
    const int ids[] = {kLengthId, kFormatId, kCountId};
    const char* names[] = {"Total length", "Format", "Tracks"};
    for (int i = 0; i < 3; ++i) {
        m_facts.push_back(Fact(*this, ids[i]));
        grid->addWidget(new QLabel(names[i], this), 2 + i, 0);
        grid->addWidget(m_facts.back(), 2 + i, 1);
    }
    layout->addLayout(grid);
    layout->addLayout(OkCancel(*this));
    QObject::connect(m_artist, &QLineEdit::textEdited, this, [this] { artistChanged = true; });
    QObject::connect(m_genre, &QLineEdit::textEdited, this, [this] { genreChanged = true; });
    // accept runs the question through this callable and goes on only when it returns IDOK. It
    // must be set before accept is called, which the constructor sees to.
    runConfirm = [](CDlgSongConfirmMultiple& confirm) { return confirm.exec() == QDialog::Accepted ? IDOK : IDCANCEL; };
}

void CDlgSongPropMultiple::Prepare()
{
    m_prepared = true;
    m_artist->setText(Q(artist));
    m_genre->setText(Q(genre));
    // The three indexes follow the order in which the constructor added the values.
    m_facts[0]->setText(Q(length));
    m_facts[1]->setText(Q(format));
    m_facts[2]->setText(Q(count));
    // Cleared after the edits are filled, so an OK without typing asks no question.
    artistChanged = false;
    genreChanged = false;
}

void CDlgSongPropMultiple::showEvent(QShowEvent* event)
{
    if (!m_prepared)
        Prepare();
    QDialog::showEvent(event);
}

void CDlgSongPropMultiple::accept()
{
    // One typed field is enough for the question, and text typed and then restored still counts.
    // Without typing applyMode keeps its value. If the user types an artist and chooses to fill,
    // applyMode becomes 1 with artistChanged true and genreChanged false.
    if (artistChanged || genreChanged) {
        CDlgSongConfirmMultiple confirm(this);
        if (runConfirm(confirm) != IDOK)
            return; // the property dialog stays open with the typed texts
        applyMode = confirm.check;
    }
    artist = S(m_artist->text());
    genre = S(m_genre->text());
    QDialog::accept();
}

platform::ui::CByteLimitEdit& CDlgSongPropMultiple::Edit(int id) const
{
    // There is no title field for several tracks; every id other than kArtistId gives the genre
    // edit.
    return id == kArtistId ? *m_artist : *m_genre;
}
