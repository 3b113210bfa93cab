/*
 * Lets the user pick one effect from a catalogue, or the row for no effect, together with a
 * speaker arrangement the effect offers. The constructor builds the catalogue and fills the list
 * from it; from then on a row's stored value, read together with its parent's, tells which
 * catalogue list and entry it stands for. Selecting a row rebuilds the combo box of arrangements,
 * and confirming copies the row and arrangement into the result members before the dialog accepts.
 * Group rows open and close but can't be confirmed. The height and the groups' open state carry
 * over between uses through the settings.
 */
#include "editing/chains/CDlgEffectRealtimeChainerSelect.h"

#include "effects/views/EffectStages.h"
#include "model/listctrl/CVtkListCtrl.h"
#include "model/helpers/CBWRegistry.h"
#include "shell/stage/CHelpTopicRef.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

constexpr const char* kSettingsSection = "Settings\\Effect\\Select";
constexpr int kDefaultWidth = 360;
constexpr int kDefaultHeight = 420;

// These numbers identify drawings. They are not positions in the list control's image list;
// ImageOf translates them.
enum Icon { kNoEffectIcon = 204, kPluginIcon = 206, kSpecialIcon = 205, kOpenIcon = 203, kClosedIcon = 202 };
// The list's images, in the order of its image list.
constexpr int kIcons[] = {kNoEffectIcon, kPluginIcon, kSpecialIcon, kOpenIcon, kClosedIcon};

// Gives an icon's position in kIcons: 206 gives 1 and 203 gives 3. The result fits the list
// control only because the constructor makes its images by walking the same array, so a new icon
// must be added there too.
int ImageOf(int icon)
{
    for (int i = 0; i < static_cast<int>(std::size(kIcons)); ++i)
        if (kIcons[i] == icon)
            return i;
    return -1;
}

// The dialog's 16 x 16 icons, drawn here.
QPixmap MakeIcon(int id)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (id) {
    case kNoEffectIcon:
        p.setPen(QPen(QColor(0xB0, 0x30, 0x30), 2));
        p.drawEllipse(2, 2, 12, 12);
        p.drawLine(4, 12, 12, 4);
        break;
    case kPluginIcon:
        p.setPen(QColor(0x30, 0x50, 0x80));
        p.setBrush(QColor(0x80, 0xA0, 0xD0));
        p.drawRect(3, 4, 10, 9);
        p.drawLine(6, 1, 6, 4);
        p.drawLine(10, 1, 10, 4);
        break;
    case kSpecialIcon: {
        p.setPen(QColor(0x90, 0x60, 0x10));
        p.setBrush(QColor(0xF0, 0xC0, 0x40));
        const QPointF star[] = {{8, 1}, {10, 6}, {15, 6}, {11, 9}, {13, 15}, {8, 11}, {3, 15}, {5, 9}, {1, 6}, {6, 6}};
        p.drawPolygon(star, 10);
        break;
    }
    case kOpenIcon: {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x40, 0x40, 0x40));
        const QPointF down[] = {{3, 5}, {13, 5}, {8, 12}};
        p.drawPolygon(down, 3);
        break;
    }
    // kClosedIcon has no case of its own and is drawn here, as a triangle pointing right.
    default: {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x40, 0x40, 0x40));
        const QPointF right[] = {{5, 3}, {12, 8}, {5, 13}};
        p.drawPolygon(right, 3);
        break;
    }
    }
    return pixmap;
}

CBWRegistry Settings()
{
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", kSettingsSection);
    return settings;
}

// A group is open unless its stored value is there and not "1".
bool StoredOpen(const CBWRegistry& settings, const char* name)
{
    std::string value;
    return !settings.ReadString(name, value) || value == "1";
}

// A missing value and text that doesn't start with a number both give 0, which the constructor
// takes as no stored size.
int StoredNumber(const CBWRegistry& settings, const char* name)
{
    std::string value;
    return settings.ReadString(name, value) ? std::atoi(value.c_str()) : 0;
}

QString Text(uint32_t id)
{
    return QString::fromStdString(effectviews::ViewText(id));
}

// The name of a speaker-arrangement type (text 7100 + type).
std::string TypeName(int type)
{
    return effectviews::ViewText(static_cast<uint32_t>(7100 + type));
}

} // namespace

CDlgEffectRealtimeChainerSelect::CDlgEffectRealtimeChainerSelect(QWidget* owner, CLDEffectCatalogue& catalogue,
                                                                 IEffectListSource* lists)
    : QDialog(owner), m_catalogue(catalogue)
{
    setObjectName("CDlgEffectRealtimeChainerSelect");
    setWindowTitle(Text(7005));
    auto* layout = new QVBoxLayout(this); // owned by the dialog
    m_list = new CVtkListCtrl(this);      // owned by the dialog
    m_list->setObjectName("EffectList");
    m_list->SetControlId(kListId);
    m_list->setHeaderHidden(true);
    m_list->setColumnCount(1);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // A stretched last section would fill the list with the single column and override the width
    // set in eventFilter.
    m_list->header()->setStretchLastSection(false);
    std::vector<QPixmap> images;
    for (const int icon : kIcons)
        images.push_back(MakeIcon(icon));
    m_list->SetImageList(std::move(images));
    m_list->viewport()->installEventFilter(this);
    layout->addWidget(m_list, 1);
    m_combo = new QComboBox(this); // owned by the dialog
    m_combo->setObjectName("SpeakerArrangement");
    layout->addWidget(m_combo);
    auto* buttons = new QHBoxLayout(); // owned by the layout
    auto* help = new QPushButton(tr("Help"), this);
    m_ok = new QPushButton(tr("OK"), this);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    m_ok->setObjectName("OK");
    buttons->addWidget(help);
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // Connected only now that the combo box and the OK button exist: RefreshArrangements, which a
    // selection change runs, uses both.
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(help, &QPushButton::clicked, this, [this] { OnHelp(); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { RefreshArrangements(); });
    connect(m_list, &CVtkListCtrlBase::Clicked, this, [this](int row, QPoint point) { OnClick(row, point); });
    connect(m_list, &CVtkListCtrlBase::DoubleClicked, this, [this](int row, QPoint) { OnDoubleClick(row); });
    connect(m_list, &CVtkListCtrlBase::ReturnPressed, this, [this] { OnOk(); });

    // The width is fixed; only the height may change, never below the first one.
    const CBWRegistry settings = Settings();
    // The stored width only helps to tell whether a size was saved; it doesn't set the dialog's
    // width.
    const int width = StoredNumber(settings, "Width");
    const int height = StoredNumber(settings, "Height");
    m_initialWidth = kDefaultWidth;
    setFixedWidth(m_initialWidth);
    setMinimumHeight(kDefaultHeight);
    // A stored 360 x 600 gives a height of 600. A stored height of 300 is raised to 420, and a
    // missing width or height also gives 420.
    resize(m_initialWidth, width > 0 && height > 0 ? std::max(height, kDefaultHeight) : kDefaultHeight);

    (void)m_catalogue.Build(lists);
    Fill(m_catalogue);
    m_combo->setEnabled(false);
    UpdateOk();
}

// The child widgets are deleted by the base class destructors, when this class's own members are
// already gone.
CDlgEffectRealtimeChainerSelect::~CDlgEffectRealtimeChainerSelect()
{
    // The list's rows go after the dialog's own part: their selection changes reach it no more.
    m_list->disconnect(this);
    m_list->viewport()->removeEventFilter(this);
}

bool CDlgEffectRealtimeChainerSelect::eventFilter(QObject* watched, QEvent* event)
{
    // One column of nine tenths of the list's width.
    if (watched == m_list->viewport() && event->type() == QEvent::Resize)
        m_list->setColumnWidth(0, m_list->viewport()->width() * 9 / 10);
    return QDialog::eventFilter(watched, event);
}

int CDlgEffectRealtimeChainerSelect::SelectedRow() const
{
    return m_list->GetSelectedIndex();
}

// Groups are recognised by their record's address, not by text or position. The null test matters
// because m_groups holds null for a group whose row couldn't be made, and a missing record would
// otherwise match that slot.
bool CDlgEffectRealtimeChainerSelect::IsGroup(int row) const
{
    const CVtkRowRecord* record = m_list->GetItemRecord(row);
    return record != nullptr && std::find(std::begin(m_groups), std::end(m_groups), record) != std::end(m_groups);
}

// Relies on Fill inserting the no-effect row before any other, which puts it at row 0.
bool CDlgEffectRealtimeChainerSelect::IsNoEffect(int row) const
{
    return row == 0 && m_list->GetParentItem(row) < 0 && !IsGroup(row);
}

void CDlgEffectRealtimeChainerSelect::Fill(CLDEffectCatalogue& catalogue)
{
    m_list->DeleteAllItems();
    // The old pointers refer to rows that were just deleted.
    std::fill(std::begin(m_groups), std::end(m_groups), nullptr);
    const int none = m_list->InsertItemRecord(nullptr, nullptr, Text(7002), ImageOf(kNoEffectIcon));
    (void)m_list->SetItemValue(none, static_cast<uint32_t>(kNoEffectValue));
    const CBWRegistry settings = Settings();
    // The list number is the catalogue's and also fixes the slot in m_groups, one lower. The
    // setting names must stay in step with those in SaveSettings, which go by the same numbers.
    const struct {
        int list;
        uint32_t text;
        const char* setting;
        int icon;
    } groups[] = {{1, 7009, "OpenSpecial", kSpecialIcon}, {2, 7010, "OpenVST", kPluginIcon}, {3, 7011, "OpenDX", kPluginIcon}};
    for (const auto& g : groups) {
        const int row = m_list->InsertItemRecord(nullptr, nullptr, Text(g.text), ImageOf(kOpenIcon));
        CVtkRowRecord* group = m_list->GetItemRecord(row);
        if (group == nullptr)
            continue;
        m_groups[g.list - 1] = group;
        // RefreshArrangements and OnOk read this back from an effect's parent row to learn which
        // catalogue list the effect belongs to.
        group->value = static_cast<uint32_t>(g.list);
        // Stays 0 if the catalogue sets no count; the group is then shown without children.
        int count = 0;
        (void)catalogue.GetEffectCount(g.list, &count);
        for (int i = 0; i < count; ++i) {
            std::string name;
            (void)catalogue.GetEffectName(g.list, i, &name);
            const int child = m_list->InsertItemRecord(group, nullptr, QString::fromStdString(name), ImageOf(g.icon));
            (void)m_list->SetItemValue(child, static_cast<uint32_t>(i));
        }
        // The row was inserted with the open icon, so only a group stored as closed needs its
        // state and icon changed, once its children are in.
        if (!StoredOpen(settings, g.setting)) {
            (void)m_list->ExpandItem(group, CVtkListCtrl::kCollapse);
            m_list->SetItemImage(m_list->FindItem(group), ImageOf(kClosedIcon));
        }
    }
}

// Null for a number outside 1 to 3, and for a group whose row couldn't be made.
CVtkRowRecord* CDlgEffectRealtimeChainerSelect::GroupRow(int list) const
{
    return list >= 1 && list <= 3 ? m_groups[list - 1] : nullptr;
}

void CDlgEffectRealtimeChainerSelect::ToggleGroup(CVtkRowRecord* group)
{
    const int row = m_list->FindItem(group);
    if (row < 0 || !IsGroup(row))
        return;
    // The new state, taken before ExpandItem changes the record, so that the icon set below
    // matches it.
    const bool open = !group->expanded;
    (void)m_list->ExpandItem(group, open ? CVtkListCtrl::kExpand : CVtkListCtrl::kCollapse);
    m_list->SetItemImage(row, ImageOf(open ? kOpenIcon : kClosedIcon));
}

void CDlgEffectRealtimeChainerSelect::OnClick(int row, QPoint point)
{
    // The click's place within its row: the icon opens or closes a group.
    const QRect rect = m_list->visualRect(m_list->model()->index(row, 0));
    // Measured from the row's own left edge; a click further right leaves the group as it is.
    if (IsGroup(row) && rect.isValid() && point.x() - rect.left() <= kIconWidth)
        ToggleGroup(m_list->GetItemRecord(row));
    RefreshArrangements();
}

void CDlgEffectRealtimeChainerSelect::OnDoubleClick(int row)
{
    if (row < 0)
        return;
    if (IsGroup(row))
        ToggleGroup(m_list->GetItemRecord(row));
    else
        OnOk();
}

// Runs on clicks as well as on selection changes, so clicking the same effect again puts the combo
// box back to its first arrangement. With a group or nothing selected, m_listResult and m_entry
// keep their former values, while the OK button is disabled.
void CDlgEffectRealtimeChainerSelect::RefreshArrangements()
{
    m_combo->clear();
    const int row = SelectedRow();
    if (row >= 0 && !IsGroup(row)) {
        const int parent = m_list->GetParentItem(row);
        // A row without a parent that is no group is the no-effect row.
        if (parent < 0) {
            m_listResult = -1;
            m_entry = -1;
        } else {
            m_listResult = static_cast<int>(m_list->GetItemValue(parent));
            m_entry = static_cast<int>(m_list->GetItemValue(row));
            std::vector<std::pair<int, int>> pairs;
            if (SUCCEEDED(m_catalogue.GetEffectSpeakerArrangements(m_listResult, m_entry, &pairs)))
                for (const auto& [in, out] : pairs) {
                    const std::string text = effectviews::FormatText(7128, TypeName(in), TypeName(out));
                    // Output type in the high half, input type in the low half.
                    const uint32_t packed = (static_cast<uint32_t>(static_cast<uint16_t>(out)) << 16) |
                                            static_cast<uint16_t>(in);
                    // Input 1 and output -2 are stored as 0xFFFE0001. Without the cast to 16
                    // unsigned bits, a negative input would fill the high half with ones and
                    // overwrite the output type.
                    m_combo->addItem(QString::fromStdString(text), QVariant::fromValue(packed));
                }
        }
    }
    // OnOk takes the enabled state as the sign that there is an arrangement to read, so a failed
    // query or an empty list must leave the box disabled.
    m_combo->setEnabled(m_combo->count() > 0);
    if (m_combo->count() > 0)
        m_combo->setCurrentIndex(0);
    UpdateOk();
}

void CDlgEffectRealtimeChainerSelect::UpdateOk()
{
    const int row = SelectedRow();
    m_ok->setEnabled(row >= 0 && !IsGroup(row));
}

// The row is checked again here because Return and a double click in the list arrive without
// passing through the OK button and its disabled state.
void CDlgEffectRealtimeChainerSelect::OnOk()
{
    const int row = SelectedRow();
    if (row < 0 || IsGroup(row))
        return;
    const int parent = m_list->GetParentItem(row);
    if (parent < 0) {
        m_listResult = -1;
        m_entry = -1;
        m_arrangementChosen = false;
        // Both types are -3 whenever m_arrangementChosen is false.
        m_input = m_output = -3;
    } else {
        m_listResult = static_cast<int>(m_list->GetItemValue(parent));
        m_entry = static_cast<int>(m_list->GetItemValue(row));
        m_arrangementChosen = m_combo->isEnabled() && m_combo->currentIndex() >= 0;
        if (m_arrangementChosen) {
            const uint32_t packed = m_combo->currentData().toUInt();
            // The casts to int16_t bring the sign back: 0xFFFE0001 gives input 1 and output -2.
            m_input = static_cast<int16_t>(packed & 0xFFFFu);
            m_output = static_cast<int16_t>(packed >> 16);
        } else {
            m_input = m_output = -3;
        }
    }
    SaveSettings();
    accept();
}

// The size and the groups' state are saved here too; only the choice is dropped.
void CDlgEffectRealtimeChainerSelect::OnCancel()
{
    SaveSettings();
    reject();
}

void CDlgEffectRealtimeChainerSelect::SaveSettings()
{
    CBWRegistry settings = Settings();
    (void)settings.WriteString("Width", std::to_string(width()), false);
    (void)settings.WriteString("Height", std::to_string(height()), false);
    const char* names[] = {"OpenSpecial", "OpenVST", "OpenDX"};
    for (int list = 1; list <= 3; ++list) {
        // The record's expanded flag is the state that ToggleGroup and Fill change through
        // ExpandItem. A group without a row is written as closed.
        const CVtkRowRecord* group = GroupRow(list);
        (void)settings.WriteString(names[list - 1], group != nullptr && group->expanded ? "1" : "0", false);
    }
}

// m_master decides which of two help topics is shown; without a help object nothing happens.
void CDlgEffectRealtimeChainerSelect::OnHelp()
{
    if (CHelpTopicRef* help = GetHelpTopicRef())
        (void)help->ShowHelp(this, kProgramHelpMap, m_master ? "ID_PCM_EDITMASTER" : "ID_PCM_EDITEFFECT");
}
