#include "editing/chains/CDlgEffectRealtimeChainerSelect.h"

#include "effects/views/EffectStages.h"
#include "model/helpers/CBWRegistry.h"
#include "shell/stage/CHelpTopicRef.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace {

constexpr const char* kSettingsSection = "Settings\\Effect\\Select";
constexpr int kDefaultWidth = 360;
constexpr int kDefaultHeight = 420;
// The part of a row left of this is its icon.
constexpr int kIconWidth = 16;

enum Icon { kNoEffectIcon = 204, kPluginIcon = 206, kSpecialIcon = 205, kOpenIcon = 203, kClosedIcon = 202 };

// The dialog's 16 x 16 icons, drawn here.
QIcon MakeIcon(int id)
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
    default: {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x40, 0x40, 0x40));
        const QPointF right[] = {{5, 3}, {12, 8}, {5, 13}};
        p.drawPolygon(right, 3);
        break;
    }
    }
    return QIcon(pixmap);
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

constexpr int kValueRole = Qt::UserRole;
constexpr int kGroupRole = Qt::UserRole + 1;

} // namespace

CDlgEffectRealtimeChainerSelect::CDlgEffectRealtimeChainerSelect(QWidget* owner, CLDEffectCatalogue& catalogue,
                                                                 IEffectListSource* lists)
    : QDialog(owner), m_catalogue(catalogue)
{
    setObjectName("CDlgEffectRealtimeChainerSelect");
    setWindowTitle(Text(7005));
    auto* layout = new QVBoxLayout(this); // owned by the dialog
    m_tree = new QTreeWidget(this);       // owned by the dialog
    m_tree->setObjectName("EffectList");
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setRootIsDecorated(false);
    m_tree->setIndentation(kIconWidth);
    m_tree->setIconSize(QSize(16, 16));
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setExpandsOnDoubleClick(false);
    layout->addWidget(m_tree, 1);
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

    connect(m_ok, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(help, &QPushButton::clicked, this, [this] { OnHelp(); });
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { RefreshArrangements(); });
    connect(m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* row, int) {
        const QPoint at = m_tree->viewport()->mapFromGlobal(QCursor::pos());
        const QRect rect = m_tree->visualItemRect(row);
        if (IsGroup(row) && at.x() - rect.left() <= kIconWidth)
            ToggleGroup(row);
        RefreshArrangements();
    });
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row, int) {
        if (IsGroup(row))
            ToggleGroup(row);
        else
            OnOk();
    });
    connect(m_tree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* row, int) {
        if (!IsGroup(row))
            OnOk();
    });

    // The width is fixed; only the height may change, never below the first one.
    const CBWRegistry settings = Settings();
    const int width = StoredNumber(settings, "Width");
    const int height = StoredNumber(settings, "Height");
    m_initialWidth = kDefaultWidth;
    setFixedWidth(m_initialWidth);
    setMinimumHeight(kDefaultHeight);
    resize(m_initialWidth, width > 0 && height > 0 ? std::max(height, kDefaultHeight) : kDefaultHeight);

    (void)m_catalogue.Build(lists);
    Fill(m_catalogue);
    m_combo->setEnabled(false);
    UpdateOk();
}

bool CDlgEffectRealtimeChainerSelect::IsGroup(const QTreeWidgetItem* row)
{
    return row != nullptr && row->data(0, kGroupRole).toBool();
}

void CDlgEffectRealtimeChainerSelect::Fill(CLDEffectCatalogue& catalogue)
{
    m_tree->clear();
    auto* none = new QTreeWidgetItem(m_tree, QStringList{Text(7002)}); // owned by the tree
    none->setIcon(0, MakeIcon(kNoEffectIcon));
    none->setData(0, kValueRole, kNoEffectValue);
    const CBWRegistry settings = Settings();
    const struct {
        int list;
        uint32_t text;
        const char* setting;
        int icon;
    } groups[] = {{1, 7009, "OpenSpecial", kSpecialIcon}, {2, 7010, "OpenVST", kPluginIcon}, {3, 7011, "OpenDX", kPluginIcon}};
    for (const auto& g : groups) {
        auto* group = new QTreeWidgetItem(m_tree, QStringList{Text(g.text)}); // owned by the tree
        group->setData(0, kValueRole, g.list);
        group->setData(0, kGroupRole, true);
        int count = 0;
        (void)catalogue.GetEffectCount(g.list, &count);
        for (int i = 0; i < count; ++i) {
            std::string name;
            (void)catalogue.GetEffectName(g.list, i, &name);
            auto* row = new QTreeWidgetItem(group, QStringList{QString::fromStdString(name)}); // owned by the group
            row->setIcon(0, MakeIcon(g.icon));
            row->setData(0, kValueRole, i);
        }
        const bool open = StoredOpen(settings, g.setting);
        group->setExpanded(open);
        group->setIcon(0, MakeIcon(open ? kOpenIcon : kClosedIcon));
    }
}

QTreeWidgetItem* CDlgEffectRealtimeChainerSelect::GroupRow(int list) const
{
    return list >= 1 && list <= 3 ? m_tree->topLevelItem(list) : nullptr;
}

void CDlgEffectRealtimeChainerSelect::ToggleGroup(QTreeWidgetItem* row)
{
    if (!IsGroup(row))
        return;
    const bool open = !row->isExpanded();
    row->setExpanded(open);
    row->setIcon(0, MakeIcon(open ? kOpenIcon : kClosedIcon));
}

void CDlgEffectRealtimeChainerSelect::RefreshArrangements()
{
    m_combo->clear();
    QTreeWidgetItem* row = m_tree->currentItem();
    if (row != nullptr && !IsGroup(row)) {
        if (row->parent() == nullptr) {
            m_list = -1;
            m_entry = -1;
        } else {
            m_list = row->parent()->data(0, kValueRole).toInt();
            m_entry = row->data(0, kValueRole).toInt();
            std::vector<std::pair<int, int>> pairs;
            if (SUCCEEDED(m_catalogue.GetEffectSpeakerArrangements(m_list, m_entry, &pairs)))
                for (const auto& [in, out] : pairs) {
                    const std::string text = effectviews::FormatText(7128, TypeName(in), TypeName(out));
                    // Output type in the high half, input type in the low half.
                    const uint32_t packed = (static_cast<uint32_t>(static_cast<uint16_t>(out)) << 16) |
                                            static_cast<uint16_t>(in);
                    m_combo->addItem(QString::fromStdString(text), QVariant::fromValue(packed));
                }
        }
    }
    m_combo->setEnabled(m_combo->count() > 0);
    if (m_combo->count() > 0)
        m_combo->setCurrentIndex(0);
    UpdateOk();
}

void CDlgEffectRealtimeChainerSelect::UpdateOk()
{
    QTreeWidgetItem* row = m_tree->currentItem();
    m_ok->setEnabled(row != nullptr && row->isSelected() && !IsGroup(row));
}

void CDlgEffectRealtimeChainerSelect::OnOk()
{
    QTreeWidgetItem* row = m_tree->currentItem();
    if (row == nullptr || IsGroup(row))
        return;
    if (row->parent() == nullptr) {
        m_list = -1;
        m_entry = -1;
        m_arrangementChosen = false;
        m_input = m_output = -3;
    } else {
        m_list = row->parent()->data(0, kValueRole).toInt();
        m_entry = row->data(0, kValueRole).toInt();
        m_arrangementChosen = m_combo->isEnabled() && m_combo->currentIndex() >= 0;
        if (m_arrangementChosen) {
            const uint32_t packed = m_combo->currentData().toUInt();
            m_input = static_cast<int16_t>(packed & 0xFFFFu);
            m_output = static_cast<int16_t>(packed >> 16);
        } else {
            m_input = m_output = -3;
        }
    }
    SaveSettings();
    accept();
}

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
        const QTreeWidgetItem* group = GroupRow(list);
        (void)settings.WriteString(names[list - 1], group != nullptr && group->isExpanded() ? "1" : "0", false);
    }
}

void CDlgEffectRealtimeChainerSelect::OnHelp()
{
    if (CHelpTopicRef* help = GetHelpTopicRef())
        (void)help->ShowHelp(this, kProgramHelpMap, m_master ? "ID_PCM_EDITMASTER" : "ID_PCM_EDITEFFECT");
}
