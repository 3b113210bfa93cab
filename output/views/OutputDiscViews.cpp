/*
 * Shows the medium in the drive with its speeds, write methods and erase command, and divides the
 * tracks of a project over discs for CD-R and DSD output. Both views keep little state of their
 * own: they read the shared output controller, fill the stage items from it and write the user's
 * choice back. The song list works on the controller's disk boundary, which must be given a
 * capacity, then split, then have its track list built before the rows are made from it. Row
 * clicks come back as stage commands and lead to the same disc selection as the title boxes. Code
 * that needs the disc list of another output kind switches the controller to that kind for a
 * moment and then puts the old kind back.
 */
#include "output/views/OutputViews.h"

#include "output/controllers/CBWDiskBoundary.h"
#include "output/controllers/CLDControllerOutputImp.h"
#include "platform/messages/Messages.h"
#include "platform/ui/stage/CZuStage.h"
#include "shell/common/ImportTexts.h"
#include "shell/common/MessageBox.h"
#include "shell/stage/CZuStageCustom.h"

#include <cstdio>

using platform::ui::stage::CZuCommand;
using platform::ui::stage::CZuItem;
using platform::ui::stage::CZuItemCheckBox;
using platform::ui::stage::CZuItemComboBox;
using platform::ui::stage::CZuItemListView;
using platform::ui::stage::EqualsNoCase;

namespace {
// Disc sizes in bytes, assumed where no fitting medium gives its own; CapacityText would take the
// first as about 753 MiB and the second as about 4101 MiB.
constexpr double kCdCapacity = 790090896.0;
constexpr double kDsdCapacity = 4.3e9;
constexpr double kMiB = 1024.0 * 1024.0;

// The format must hold exactly one %ld, as it is passed at run time and the compiler's check is
// switched off for it. Text beyond 63 characters is cut.
std::string Numbered(const char* format, long n)
{
    char text[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, format, n);
#pragma GCC diagnostic pop
    return text;
}
} // namespace

// ---------------------------------------------------------------- CD-R view

CLDSelectOutputCDR::CLDSelectOutputCDR() : CLDSelectOutputView("CLDSelectOutputCDR", "SelectCDR") {}

// The erase dialog must not outlive the view that owns it.
CLDSelectOutputCDR::~CLDSelectOutputCDR() { CloseErase(); }

// Types 1 and 2 are what the rest of the view accepts for CD-R, 4 to 8 for DSD discs. Type 3 and
// other values have no text and show as dashes.
std::string CLDSelectOutputCDR::MediaTypeText(int32_t type)
{
    switch (type) {
    case 1: return LoadMessageText(11002);
    case 2: return LoadMessageText(11003);
    case 4: return LoadMessageText(11087);
    case 5: return LoadMessageText(11092);
    case 6: return LoadMessageText(11089);
    case 7: return LoadMessageText(11120);
    case 8: return LoadMessageText(11121);
    default: return "---";
    }
}

// The larger unit starts above 1000 MiB but is still reckoned by 1024: 4.3e9 bytes are about
// 4100.8 MiB and are filled in as about 4.0, while exactly 1000 MiB stays in the smaller unit.
std::string CLDSelectOutputCDR::CapacityText(double bytes)
{
    double mib = bytes > 0 ? bytes / kMiB : bytes;
    if (mib > 1000)
        return FillTextId(11126, {FillNumber(mib / 1024.0)});
    return FillTextId(11071, {FillNumber(mib)});
}

// The state is 0, positive, or negative when it could not be read. The text depends first on
// whether the medium suits the output kind: type 2 with state 1 gives text 11080 for CD-R output,
// but 11021 for a DSD disc.
std::string CLDSelectOutputCDR::MediaStateText(int32_t kind, int32_t type, int32_t state)
{
    const bool fits = (kind == kOutputCdr && (type == 1 || type == 2)) || (kind == kOutputDsdDisc && type >= 4 && type <= 8);
    if (!fits)
        return state >= 0 ? LoadMessageText(11021) : "---";
    // An unknown state must be caught here, since the tests below would take -1 for a set state.
    if (state < 0)
        return "---";
    if (type == 1 || type == 4 || type == 6)
        return LoadMessageText(state != 0 ? 11021 : 11078);
    if (type == 2 || type == 5 || type == 7)
        return LoadMessageText(state != 0 ? 11080 : 11078);
    // Only type 8 is left here, and its text does not depend on the state.
    return LoadMessageText(11080);
}

// Returns the number of rows, 0 without a usable medium or speed, and -1 when the speeds cannot be
// read; the caller enables the box only above 0. The controller and the box must exist, which
// Refresh checks first. The row finally chosen is also set as the controller's speed, so box and
// controller agree.
int CLDSelectOutputCDR::FillSpeeds()
{
    CLDControllerOutput* controller = Controller();
    auto* combo = ItemAs<CZuItemComboBox>("ComboSelectCDROnWriteSpeepd");
    // The row must be read before the box is emptied. It is the row that is kept, not the speed,
    // so another medium can show a different speed at the same place.
    const int remembered = std::max(0, combo->GetCurSel());
    combo->ResetContent();
    int32_t type = 0;
    if (FAILED(controller->GetMediaType(&type)) || !(type == 1 || type == 2 || (type >= 4 && type <= 8)))
        return 0;
    std::vector<uint32_t> speeds;
    const HRESULT hr = controller->GetSupportedWriteSpeeds(&speeds);
    if (FAILED(hr))
        return -1;
    // The rows run against the order of the controller's list: speeds 4, 8, 16 appear as 16, 8, 4.
    // Whoever turns a row into a speed must therefore use count - 1 - row; row 0 here is
    // speeds[2], which is 16.
    for (size_t i = speeds.size(); i-- > 0;)
        (void)combo->AddString(FillTextId(11070, {std::to_string(speeds[i])}));
    const int count = static_cast<int>(speeds.size());
    if (count > 0) {
        // With fewer speeds than before, the last row is taken: remembered row 4 of a list of 3
        // becomes row 2.
        const int index = std::min(remembered, count - 1);
        combo->SetCurSel(index);
        (void)controller->SetWriteSpeed(static_cast<int32_t>(speeds[static_cast<size_t>(count - 1 - index)]));
        return count;
    }
    // A medium of types 4 to 8 without a speed list still gets one row, so the box stays usable;
    // OnViewCommand likewise sets speed 1 when the list is empty. Types 1 and 2 get no row and the
    // box is disabled.
    if (type != 1 && type != 2) {
        (void)combo->AddString(FillTextId(11070, {"1"}));
        combo->SetCurSel(0);
        (void)controller->SetWriteSpeed(1);
        return 1;
    }
    return 0;
}

// Texts and ids belong together by index, so the rows must keep the controller's order. As in
// FillSpeeds, the box must exist and the chosen row is written back to the controller.
int CLDSelectOutputCDR::FillWriteMethods()
{
    CLDControllerOutput* controller = Controller();
    auto* combo = ItemAs<CZuItemComboBox>("ComboSelectCDROnWriteType");
    std::vector<std::string> texts;
    std::vector<int32_t> ids;
    controller->GetWriteMethods(&texts, &ids);
    const int remembered = std::max(0, combo->GetCurSel());
    combo->ResetContent();
    for (const std::string& text : texts)
        (void)combo->AddString(text);
    if (!ids.empty()) {
        // A remembered row that no longer exists falls back to the first method, not to the last
        // as with the speeds.
        const int index = remembered >= static_cast<int>(ids.size()) ? 0 : remembered;
        combo->SetCurSel(index);
        (void)controller->SetWriteMethod(ids[static_cast<size_t>(index)]);
    }
    return static_cast<int>(ids.size());
}

// Reads the medium anew and brings every item of the view in line with it. Nothing is changed when
// the controller or one of the two boxes is missing, which the fill methods rely on.
int32_t CLDSelectOutputCDR::Refresh()
{
    CLDControllerOutput* controller = Controller();
    auto* methods = ItemAs<CZuItemComboBox>("ComboSelectCDROnWriteType");
    auto* speeds = ItemAs<CZuItemComboBox>("ComboSelectCDROnWriteSpeepd");
    if (controller == nullptr || methods == nullptr || speeds == nullptr)
        return E_FAIL;
    speeds->SetEnable(FillSpeeds() > 0);
    const int32_t kind = controller->GetOutputKind();
    const bool dvra = kind == kOutputDvra1000;
    if (CZuItem* caption = Item("WriteTypeOrProjectName", {}, true))
        caption->SetMode(dvra ? "DVRA1000" : "CDandDSDDisc");
    if (CZuItem* field = Item("EditBoxDVRA1000ProjectName", {}, true))
        field->SetVisible(dvra);
    if (CZuItem* note = Item("WriteTypeOrProjectNameLimitText", {}, true))
        note->SetVisible(dvra);
    methods->SetVisible(!dvra);
    // For DVRA-1000 output the methods box is hidden and the controller's write method is left as
    // it is.
    if (!dvra)
        methods->SetEnable(FillWriteMethods() > 0);
    int32_t type = 0, state = 0;
    const bool typeKnown = SUCCEEDED(controller->GetMediaType(&type));
    double capacity = 0;
    // The capacity is asked for only when the type is one the view knows; otherwise dashes are
    // shown.
    const bool media = typeKnown && (type == 1 || type == 2 || (type >= 4 && type <= 8));
    SetItemText("TextBoxSelectCDROnCapacty",
                media && SUCCEEDED(controller->GetMediaCapacity(&capacity)) ? CapacityText(capacity) : "---");
    const bool stateKnown = SUCCEEDED(controller->GetMediaState(&state));
    // A state that cannot be read is passed as -1 and a readable one as 0 or 1, the three cases
    // MediaStateText tells apart.
    SetItemText("TextBoxSelectCDROnMediaState", typeKnown ? MediaStateText(kind, type, stateKnown ? (state != 0) : -1) : "---");
    SetItemText("TextBoxSelectCDROnMediaType", typeKnown ? MediaTypeText(type) : "---");
    int32_t need = 0, rewritable = 0, present = 0;
    // A failed query disables the button just as a medium that needs no formatting does.
    EnableItem("ButtonSelectCDROnMediaFormat", SUCCEEDED(controller->IsNeedMediaFormat(&need, &rewritable, &present)) && need != 0);
    // Each completed refresh turns this setting off again, whatever it was before.
    controller->SetRegisterToLibrary(0);
    return 0;
}

int32_t CLDSelectOutputCDR::Update()
{
    (void)Refresh();
    // The result is 1 even when Refresh could not run; RefreshMedia is the one that reports a
    // missing controller.
    return 1;
}

int32_t CLDSelectOutputCDR::RefreshMedia()
{
    if (Controller() == nullptr)
        return E_FAIL;
    (void)Refresh();
    return 0;
}

// True means that the command belongs to this view, even if it could not be carried out; false
// leaves it unhandled.
bool CLDSelectOutputCDR::OnViewCommand(const CZuCommand& command)
{
    CLDControllerOutput* controller = Controller();
    if (EqualsNoCase(command.name, "OnWriteType")) {
        auto* combo = ItemAs<CZuItemComboBox>("ComboSelectCDROnWriteType");
        if (controller == nullptr || combo == nullptr)
            return true;
        std::vector<std::string> texts;
        std::vector<int32_t> ids;
        // The ids are fetched again because the view does not keep them. The range check below
        // covers a box without a choice and a list that has become shorter since it was filled.
        controller->GetWriteMethods(&texts, &ids);
        const int index = combo->GetCurSel();
        if (index >= 0 && index < static_cast<int>(ids.size()))
            (void)controller->SetWriteMethod(ids[static_cast<size_t>(index)]);
    } else if (EqualsNoCase(command.name, "OnWriteSpeepd")) {
        auto* combo = ItemAs<CZuItemComboBox>("ComboSelectCDROnWriteSpeepd");
        if (controller == nullptr || combo == nullptr)
            return true;
        std::vector<uint32_t> speeds;
        (void)controller->GetSupportedWriteSpeeds(&speeds);
        const int count = static_cast<int>(speeds.size()), index = combo->GetCurSel();
        if (count == 0)
            (void)controller->SetWriteSpeed(1);
        else if (index >= 0 && index < count)
            (void)controller->SetWriteSpeed(static_cast<int32_t>(speeds[static_cast<size_t>(count - 1 - index)]));
    } else if (EqualsNoCase(command.name, "OnMediaFormat")) {
        if (controller == nullptr)
            return true;
        // Erase mode is switched off before the question, so it is off even when the user answers
        // No.
        controller->SetEraseMode(false);
        if (Message(11005, MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
            return true;
        // The window's answer decides: anything but 0 means that the erase did not start and is
        // told to the user, while 0 disables the button so that it cannot be pressed again
        // meanwhile.
        if (platform::SendMessage(controller->GetNotifyWindow(), kOutputMsgStartErase, 0, 0) != 0)
            (void)Message(11006, MB_ICONEXCLAMATION);
        else
            EnableItem("ButtonSelectCDROnMediaFormat", false);
    } else {
        return false;
    }
    return true;
}

int32_t CLDSelectOutputCDR::OnEraseStart()
{
    CLDControllerOutput* controller = Controller();
    if (controller == nullptr)
        return 0;
    // The dialog is made at the first start and kept until CloseErase. A further start while it is
    // shown leaves it as it is.
    if (!m_erase)
        m_erase = MakeEraseProgress(*controller);
    if (!m_erase->IsShown())
        (void)m_erase->Show();
    return 0;
}

// Does nothing without a dialog, so the destructor and both end handlers can call it in any order.
// A dialog still shown is closed before it is deleted.
void CLDSelectOutputCDR::CloseErase()
{
    if (m_erase && m_erase->IsShown())
        m_erase->Close();
    m_erase.reset();
}

int32_t CLDSelectOutputCDR::OnEraseFinished()
{
    // The progress dialog goes first, even without a controller, so that it does not stay open
    // over a finished erase.
    CloseErase();
    CLDControllerOutput* controller = Controller();
    if (controller == nullptr)
        return 0;
    uint32_t eject = 0;
    // The message is left out only when auto eject is known to be on; a setting that cannot be
    // read counts as off.
    if (!controller->GetAutoEject(&eject) || eject == 0)
        (void)Message(11088, MB_ICONINFORMATION);
    (void)controller->EjectMedia();
    (void)controller->FlushMediaFormat();
    return 0;
}

int32_t CLDSelectOutputCDR::OnEraseFailed()
{
    // Takes the same course as OnEraseFinished, with the failure text and a warning icon.
    CloseErase();
    CLDControllerOutput* controller = Controller();
    if (controller == nullptr)
        return 0;
    uint32_t eject = 0;
    if (!controller->GetAutoEject(&eject) || eject == 0)
        (void)Message(11006, MB_ICONEXCLAMATION);
    (void)controller->EjectMedia();
    (void)controller->FlushMediaFormat();
    return 0;
}

int32_t CLDSelectOutputCDR::NotifyEraseDialog()
{
    // The news of a refused suspend is passed on only while the erase dialog is visible; otherwise
    // it is dropped.
    if (m_erase && m_erase->IsShown())
        m_erase->NotifySuspendRefused();
    return 0;
}

// ---------------------------------------------------------------- CD song list rows

void CLDSelectOutputSongListViewElement::SetRowKind(int32_t kind, int32_t disc)
{
    // BuildList sets the kind on fresh rows; an unchanged kind and disc cause no redraw.
    if (kind == m_kind && disc == m_disc)
        return;
    m_kind = kind;
    m_disc = disc;
    ShowState();
}

void CLDSelectOutputSongListViewElement::SetSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    ShowState();
}

void CLDSelectOutputSongListViewElement::ShowState()
{
    // A row that is not a disc row only loses its fill: it shows no selection, even if m_selected
    // is set.
    if (m_kind != kDiscRow) {
        fill.clear();
        UpdateItem();
        return;
    }
    SetMode(m_selected ? "IsDiskBoundarySelected" : "IsDiskBoundary");
    // A disc row heads its tracks; the selected one stands out.
    fill = m_selected ? "#3d6285" : "#26323d";
    UpdateItem();
}

void CLDSelectOutputSongListViewElement::OnClickAt(const platform::ui::stage::CZuMouse& mouse)
{
    // The view's OnViewCommand reads the disc number back from the first text and calls
    // SelectDisc. The normal click handling follows for every row, disc row or not.
    if (m_kind == kDiscRow) {
        CZuCommand command;
        command.group = "SelectMusicList";
        command.name = "SelectElement";
        command.texts[0] = std::to_string(m_disc);
        SendCommand(command);
    }
    CZuItemListViewElement::OnClickAt(mouse);
}

void CLDSelectOutputSongListView::ScrollToLine(int index, int mode)
{
    // An index outside the list is ignored, so callers may pass a computed row unchecked.
    if (index < 0 || index >= GetLineCount())
        return;
    const platform::ui::stage::CZuRect line = GetLineRect(index);
    const platform::ui::stage::CZuRect visible = GetVisibleRect();
    int top = visible.y;
    // Mode 2 puts the line at the top; other modes scroll only as far as needed. With 100 to 300
    // visible, a line from 320 to 340 gives a top of 320 in mode 2 and of 340 - 200 = 140
    // otherwise, while a line already in view leaves it at 100.
    if (mode == 2 || line.y < visible.y)
        top = line.y;
    else if (line.Bottom() > visible.Bottom())
        top = line.Bottom() - visible.h;
    SetScrollPosition(visible.x, top);
}

// ---------------------------------------------------------------- CD song list

CLDSelectOutputSongList::CLDSelectOutputSongList() : CLDSelectOutputView("CLDSelectOutputSongList", "SelectMusicList") {}

// Pure ASCII titles keep 32 bytes, others 16 characters, where ASCII letters among them count as
// one each. Twenty characters of three bytes are cut to 48 bytes, so no UTF-8 sequence is split.
std::string CLDSelectOutputSongList::CutDsdTitle(const std::string& title)
{
    bool ascii = true;
    for (const unsigned char c : title)
        ascii = ascii && c < 0x80;
    if (ascii)
        return title.substr(0, 32);
    size_t at = 0;
    for (int characters = 0; at < title.size() && characters < 16; ++characters) {
        const auto c = static_cast<unsigned char>(title[at]);
        // The lead byte tells the length of the sequence; a stray continuation byte counts as one
        // character, so the loop always moves on.
        at += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    }
    // A last sequence that is incomplete can carry the position past the end.
    return title.substr(0, std::min(at, title.size()));
}

void CLDSelectOutputSongList::SetProject(CLDProject* project)
{
    CLDControllerOutput* controller = AnyController();
    // For the project already set, the lists are not reloaded, as that would throw away titles and
    // boundaries not yet saved.
    if (controller == nullptr || project == nullptr || project == m_project) {
        CLDSelectOutputView::SetProject(project);
        return;
    }
    const int32_t kind = controller->GetOutputKind();
    // The disc list is fetched anew after each switch of the kind, so that both kinds are
    // reloaded. Clearing first keeps nothing of the former project if the load brings nothing.
    for (const int32_t k : {kOutputDsdDisc, kOutputCdr}) {
        controller->SetOutputKind(k);
        if (CBWDiskBoundary* boundary = controller->GetDiskBoundary()) {
            boundary->Clear();
            (void)boundary->LoadDiskBoundary();
        }
    }
    // The loop leaves the last kind set; without this the user's choice of output would change.
    controller->SetOutputKind(kind);
    CLDSelectOutputView::SetProject(project);
}

HRESULT CLDSelectOutputSongList::OnProjectCreated(CLDProject* project)
{
    CLDControllerOutput* controller = AnyController();
    if (controller == nullptr || project == nullptr)
        return E_FAIL;
    const int32_t kind = controller->GetOutputKind();
    // A new project starts with both disc lists empty; unlike SetProject, nothing is loaded.
    for (const int32_t k : {kOutputDsdDisc, kOutputCdr}) {
        controller->SetOutputKind(k);
        if (CBWDiskBoundary* boundary = controller->GetDiskBoundary())
            boundary->Clear();
    }
    controller->SetOutputKind(kind);
    m_project = project;
    return 0;
}

HRESULT CLDSelectOutputSongList::OnProjectOpened(CLDProject* project)
{
    CLDControllerOutput* controller = AnyController();
    if (controller == nullptr || project == nullptr)
        return E_FAIL;
    // The project is noted even when the controller works on another one; in that case its disc
    // lists stay untouched.
    m_project = project;
    // The disc lists are the play list's of the controller's project.
    if (controller->GetProject() != project)
        return 0;
    const int32_t kind = controller->GetOutputKind();
    for (const int32_t k : {kOutputCdr, kOutputDsdDisc}) {
        controller->SetOutputKind(k);
        if (CBWDiskBoundary* boundary = controller->GetDiskBoundary())
            (void)boundary->LoadDiskBoundary();
    }
    controller->SetOutputKind(kind);
    return 0;
}

HRESULT CLDSelectOutputSongList::OnProjectSaving(CLDProject* project)
{
    CLDControllerOutput* controller = AnyController();
    if (controller == nullptr || project == nullptr)
        return E_FAIL;
    // Only the controller's own project holds the disc list typed here.
    CBWDiskBoundary* boundary = controller->GetProject() == project ? controller->GetDiskBoundary() : nullptr;
    // Only the list of the current output kind is saved, and a list without discs is not written.
    if (boundary != nullptr && boundary->GetDiskCount() > 0)
        (void)boundary->SaveDiskBoundary();
    return 0;
}

void CLDSelectOutputSongList::ApplyKind(int32_t kind)
{
    CLDControllerOutput* controller = Controller();
    CBWDiskBoundary* boundary = controller != nullptr ? controller->GetDiskBoundary() : nullptr;
    // The scene has five title and artist boxes, numbered 0 to 4, which is why Update refuses more
    // than five discs.
    for (long n = 0; n < 5; ++n) {
        CZuItem* title = Item(Numbered("EditBoxSelectMusicListOnStep3Title%ld", n));
        CZuItem* artist = Item(Numbered("EditBoxSelectMusicListOnStep3Artist%ld", n));
        if (title != nullptr) {
            title->SetMode(kind == kOutputDsdDisc ? "NoArtist" : "Normal");
            if (artist != nullptr)
                artist->SetVisible(kind != kOutputDsdDisc && title->IsVisible());
            const std::string defaultCd = FillTextId(11072, {std::to_string(n + 1)});
            const std::string defaultDsd = LoadMessageText(11123);
            // A default title follows the kind only if no title is stored and the box shows
            // exactly the other kind's default. For the first box, text 11072 filled with 1
            // becomes text 11123 on the change to a DSD disc; typed text stays.
            if (boundary != nullptr && boundary->GetDiskTitle(static_cast<int32_t>(n)).empty()) {
                if (kind == kOutputCdr && title->GetText() == defaultDsd)
                    title->SetText(defaultCd);
                else if (kind == kOutputDsdDisc && title->GetText() == defaultCd)
                    title->SetText(defaultDsd);
            }
            // This shortens the text in the box, not the title stored in the boundary.
            if (kind == kOutputDsdDisc)
                title->SetText(CutDsdTitle(title->GetText()));
        }
    }
}

// Needs a controller and a boundary that is already split; the callers see to both. It fills the
// disc boxes and makes one heading row for each disc, followed by its tracks. The new rows are
// unselected, so the caller must reset or renew m_selected afterwards.
void CLDSelectOutputSongList::BuildList()
{
    CLDControllerOutput* controller = Controller();
    CBWDiskBoundary* boundary = controller->GetDiskBoundary();
    auto* list = ItemAs<CZuItemListView>("ListViewSongs");
    const int32_t kind = controller->GetOutputKind();
    const int32_t discs = boundary->GetDiskCount();
    if (list != nullptr)
        list->DeleteAllLines();
    for (int32_t d = 0; d < discs; ++d) {
        int32_t first = 0, last = 0;
        (void)boundary->GetDiskRange(d, &first, &last);
        const std::string length = boundary->FormatDiskTime(first, last);
        std::string title = boundary->GetDiskTitle(d);
        if (title.empty())
            title = DefaultDiscTitle(d, kind);
        SetItemText(Numbered("TextBoxSelectMusicListOnStep3DiskTime%ld", d), FillTextId(11074, {std::to_string(d + 1), length}));
        SetItemText(Numbered("EditBoxSelectMusicListOnStep3Title%ld", d), title);
        SetItemText(Numbered("EditBoxSelectMusicListOnStep3Artist%ld", d), boundary->GetDiskArtist(d));
        if (auto* check = ItemAs<CZuItemCheckBox>(Numbered("CheckSelectMusicListOnStep3BurnSelect%ld", d)))
            check->SetCheck(boundary->GetDiskSelected(d) != 0);
        ShowItem(Numbered("DiskPlain%ld", d), true);
        // Without the list item the disc boxes are still filled.
        if (list == nullptr)
            continue;
        const int row = list->GetLineCount();
        // The range includes both ends: tracks 3 to 7 need one heading and five track rows.
        list->InsertLines(row, 1 + (last - first + 1));
        auto* discRow = list->GetLine(row);
        discRow->SetColumnText("No.", FillTextId(11072, {std::to_string(d + 1)}));
        discRow->SetColumnText("Artist", LoadMessageText(11073));
        discRow->SetColumnText("Time", length);
        if (auto* kinded = dynamic_cast<CLDSelectOutputSongListViewElement*>(discRow)) {
            kinded->SetRowKind(CLDSelectOutputSongListViewElement::kDiscRow, d);
            kinded->SetSelected(false);
        }
        for (int32_t t = first; t <= last; ++t) {
            std::string name, title2, artist;
            (void)controller->GetTrackTexts(t, &name, &title2, &artist);
            auto* line = list->GetLine(row + 1 + (t - first));
            // Numbers start again on each disc: track 12 of a disc that begins at 10 shows as 03.
            line->SetColumnText("No.", Numbered("%02ld", t - first + 1));
            line->SetColumnText("Name", name.empty() ? LoadMessageText(13003) : name);
            line->SetColumnText("Artist", artist);
            line->SetColumnText("Time", boundary->FormatTrackTime(t));
        }
    }
    // Must come after the boxes are filled, because it compares and cuts their texts.
    ApplyKind(kind);
    for (long n = discs; n < 5; ++n)
        ShowItem(Numbered("DiskPlain%ld", n), false);
}

// Returns 1 when the list stands, and 0 when the scene is not there or the tracks cannot be
// divided.
int32_t CLDSelectOutputSongList::Update()
{
    CLDControllerOutput* controller = Controller();
    if (controller == nullptr || Item("Step3Main") == nullptr)
        return 0;
    CBWDiskBoundary* boundary = controller->GetDiskBoundary();
    int32_t need = 0, rewritable = 0, present = 0;
    const bool queried = SUCCEEDED(controller->IsNeedMediaFormat(&need, &rewritable, &present));
    const int32_t kind = controller->GetOutputKind();
    ApplyKind(kind);
    double capacity = kCdCapacity;
    // Without an answer from the drive the fixed size of the kind is used. Otherwise a present
    // medium is asked, for a DSD disc only if it is writable.
    if (!queried) {
        capacity = kind == kOutputDsdDisc ? kDsdCapacity : kCdCapacity;
    } else if (kind == kOutputDsdDisc) {
        int32_t writable = 0;
        capacity = kDsdCapacity;
        if (present != 0 && SUCCEEDED(controller->IsWritableDvd(&writable)) && writable != 0)
            (void)controller->GetMediaCapacity(&capacity);
    } else if (present != 0) {
        (void)controller->GetCdMediaCapacity(&capacity);
    }
    // The tracks are divided anew only for a changed track list or capacity; otherwise boundaries
    // moved by hand are kept.
    if (boundary->IsTrackListChanged() != 0 || boundary->GetCapacity() != capacity) {
        boundary->SetCapacity(capacity);
        bool tooShort = false, tooLarge = false;
        (void)boundary->CheckTrackSizes(&tooShort, nullptr);
        (void)tooLarge;
        (void)boundary->Split();
        // A track that is too short or a sixth disc ends the attempt: the scene goes back, the
        // output kind is cleared and no track list is built. Only the number of discs is explained
        // with a message here.
        if (tooShort || boundary->GetDiskCount() > 5) {
            SceneMode("Mode0");
            controller->SetOutputKind(kOutputNone);
            if (boundary->GetDiskCount() > 5)
                (void)Message(11097, MB_ICONEXCLAMATION);
            return 0;
        }
        (void)boundary->BuildTrackList();
    }
    BuildList();
    ClearSelection();
    EnableItem("ButtonSelectMusicListOnStep3Print", controller->IsTagsmithAvailable() != 0);
    return 1;
}

// Divides the tracks again when the medium in the drive offers another capacity than the one in
// use.
int32_t CLDSelectOutputSongList::CheckCapacity()
{
    CLDControllerOutput* controller = Controller();
    CBWDiskBoundary* boundary = controller != nullptr ? controller->GetDiskBoundary() : nullptr;
    if (boundary == nullptr)
        return 0;
    const int32_t kind = controller->GetOutputKind();
    int32_t need = 0, rewritable = 0, present = 0;
    (void)controller->IsNeedMediaFormat(&need, &rewritable, &present);
    // For CD-R an empty drive keeps the present division; a DSD disc goes on and may get another
    // capacity below.
    if (present == 0 && kind != kOutputDsdDisc)
        return 0;
    double capacity = 0;
    int32_t type = 0;
    // A medium of the chosen kind gives its own capacity and one of the other kind is replaced by
    // the fixed size: with a DSD disc chosen and type 1 in the drive, 4.3e9 is used. For an
    // unknown type the drive is asked by kind.
    if (FAILED(controller->GetMediaType(&type)))
        (void)(kind == kOutputDsdDisc ? controller->GetMediaCapacity(&capacity) : controller->GetCdMediaCapacity(&capacity));
    else if (type == 1 || type == 2)
        kind == kOutputDsdDisc ? (void)(capacity = kDsdCapacity) : (void)controller->GetCdMediaCapacity(&capacity);
    else if (type >= 4 && type <= 8)
        kind == kOutputDsdDisc ? (void)controller->GetMediaCapacity(&capacity) : (void)(capacity = kCdCapacity);
    else
        (void)(kind == kOutputDsdDisc ? controller->GetMediaCapacity(&capacity) : controller->GetCdMediaCapacity(&capacity));
    if (capacity != boundary->GetCapacity()) {
        boundary->SetCapacity(capacity);
        (void)boundary->Split();
        (void)boundary->BuildTrackList();
        BuildList();
        // After a new division the old disc number may stand for other tracks, so the choice is
        // dropped.
        ClearSelection();
        if (boundary->GetDiskCount() > 0)
            MarkModified();
    }
    return 0;
}

void CLDSelectOutputSongList::SelectDisc(int32_t disc, int scrollMode)
{
    CLDControllerOutput* controller = Controller();
    CBWDiskBoundary* boundary = controller != nullptr ? controller->GetDiskBoundary() : nullptr;
    if (boundary == nullptr || disc < 0 || disc >= boundary->GetDiskCount())
        return;
    // A disc's row stands before its tracks, after one row for each disc before it.
    const auto rowOf = [boundary](int32_t d) {
        int32_t first = 0, last = 0;
        (void)boundary->GetDiskRange(d, &first, &last);
        // This counts on discs following each other without gaps from track 0. If disc 0 holds
        // tracks 0 to 9, it takes rows 0 to 10, and disc 1 with first track 10 has its heading at
        // row 1 + 10 = 11.
        return static_cast<int>(d + first);
    };
    if (auto* list = ItemAs<CLDSelectOutputSongListView>("ListViewSongs")) {
        // The former choice may lie beyond the discs of a newer division, so it is checked before
        // its row is looked up.
        if (m_selected >= 0 && m_selected < boundary->GetDiskCount())
            if (CLDSelectOutputSongListViewElement* previous = list->Row(rowOf(m_selected)))
                previous->SetSelected(false);
        const int row = rowOf(disc);
        list->ScrollToLine(row, scrollMode);
        if (CLDSelectOutputSongListViewElement* line = list->Row(row))
            line->SetSelected(true);
    }
    m_selected = disc;
    // Direction 1 is up and 0 is down, the same values OnViewCommand gives to MoveBoundary.
    const bool up = boundary->CanMoveBoundary(disc, 1) != 0, down = boundary->CanMoveBoundary(disc, 0) != 0;
    EnableItem("ButtonSelectMusicListOnStep3UpButton", up);
    EnableItem("ButtonSelectMusicListOnStep3DownButton", down);
    EnableItem("TextBoxSelectMusicListOnStep3ButtonsCaption", up || down);
}

void CLDSelectOutputSongList::ClearSelection()
{
    // The rebuilt list marks no row; nothing is chosen to move.
    m_selected = -1;
    EnableItem("ButtonSelectMusicListOnStep3UpButton", false);
    EnableItem("ButtonSelectMusicListOnStep3DownButton", false);
    EnableItem("TextBoxSelectMusicListOnStep3ButtonsCaption", false);
}

void CLDSelectOutputSongList::PrintLabel()
{
    CLDControllerOutput* controller = Controller();
    CBWDiskBoundary* boundary = controller != nullptr ? controller->GetDiskBoundary() : nullptr;
    if (boundary == nullptr || boundary->GetDiskCount() == 0)
        return;
    int disc = 0;
    // With a single disc there is nothing to choose; a negative answer from the chooser ends the
    // call before anything is changed.
    if (boundary->GetDiskCount() >= 2) {
        disc = ChooseDisc(LoadMessageText(57344), LoadMessageText(11055), boundary->GetDiskCount());
        if (disc < 0)
            return;
    }
    // A disc not marked for burning is marked and saved just for the start of the label program.
    // The mark must be taken back and saved again afterwards, also when the start fails, or the
    // disc would be burned in the next run.
    const bool temporary = boundary->GetDiskSelected(disc) == 0;
    if (temporary) {
        boundary->SetDiskSelected(disc, 1);
        (void)boundary->SaveDiskBoundary();
    }
    (void)controller->SetOutputDiscId(disc);
    if (FAILED(controller->StartTagsmith()))
        (void)Message(11058, MB_ICONEXCLAMATION);
    if (temporary) {
        boundary->SetDiskSelected(disc, 0);
        (void)boundary->SaveDiskBoundary();
    }
}

bool CLDSelectOutputSongList::OnViewCommand(const CZuCommand& command)
{
    CLDControllerOutput* controller = Controller();
    CBWDiskBoundary* boundary = controller != nullptr ? controller->GetDiskBoundary() : nullptr;
    const std::string& name = command.name;
    // An empty or non-numeric text gives disc 0, so the number means something only for commands
    // that carry a disc.
    const int32_t disc = std::atoi(command.texts[0].c_str());
    if (EqualsNoCase(name, "OnTagsmith")) {
        PrintLabel();
    } else if (EqualsNoCase(name, "OnDiskBoundaryUp") || EqualsNoCase(name, "OnDiskBoundaryDown")) {
        if (boundary == nullptr || m_selected < 0)
            return true;
        const int32_t selected = m_selected;
        const int32_t count = boundary->MoveBoundary(selected, EqualsNoCase(name, "OnDiskBoundaryUp") ? 1 : 0);
        BuildList();
        // The rebuilt rows carry no mark; without the reset, SelectDisc would look for the former
        // row to unmark it.
        m_selected = -1;
        // A move down can use up the last disc: if disc 2 was selected and 2 discs remain, there
        // is no disc 2 to select again.
        if (EqualsNoCase(name, "OnDiskBoundaryUp") || selected < count)
            SelectDisc(selected, 1);
        MarkModified();
    } else if (EqualsNoCase(name, "OnDiskTitleFocus")) {
        // Entering a title box brings the disc's heading to the top of the list, while a click on
        // the row scrolls only if it is partly out of view.
        SelectDisc(disc, 2);
    } else if (EqualsNoCase(name, "SelectElement")) {
        SelectDisc(disc, 1);
    } else if (EqualsNoCase(name, "OnDiscTitleTextChanged") || EqualsNoCase(name, "OnDiscArtistTextChanged")) {
        const bool title = EqualsNoCase(name, "OnDiscTitleTextChanged");
        CZuItem* box = Item(Numbered(title ? "EditBoxSelectMusicListOnStep3Title%ld" : "EditBoxSelectMusicListOnStep3Artist%ld", disc));
        if (boundary == nullptr || box == nullptr)
            return true;
        std::string stored = title ? boundary->GetDiskTitle(disc) : boundary->GetDiskArtist(disc);
        if (title && controller->GetOutputKind() == kOutputDsdDisc)
            stored = stored.substr(0, 32);
        // Text equal to the stored one is not written again, so it does not mark the project as
        // modified.
        if (box->GetText() != stored) {
            (title ? boundary->SetDiskTitle(disc, box->GetText()) : boundary->SetDiskArtist(disc, box->GetText()));
            MarkModified();
        }
        if (title)
            ApplyKind(controller->GetOutputKind());
    } else if (EqualsNoCase(name, "OnCheckBurnSelect")) {
        if (boundary == nullptr)
            return true;
        // The second text takes precedence; without it the number decides, 0 being Off and any
        // other value On.
        const std::string state = !command.texts[1].empty() ? command.texts[1] : (command.Int(0) != 0 ? "On" : "Off");
        const bool selected = boundary->GetDiskSelected(disc) != 0;
        // Only a real change is stored, so a repeated command for the same state leaves the
        // project unmodified.
        if (EqualsNoCase(state, "On") && !selected) {
            boundary->SetDiskSelected(disc, 1);
            MarkModified();
        } else if (EqualsNoCase(state, "Off") && selected) {
            boundary->SetDiskSelected(disc, 0);
            MarkModified();
        }
    } else {
        return false;
    }
    return true;
}
