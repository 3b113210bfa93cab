/*
 * Lets the user set the length and shape of an element's fade-in and fade-out, and draws each as
 * an envelope over the waveform. The controller must be handed over before OnStart, which loads
 * its values into the sliders and sets up both images. From then on commands write lengths and
 * curves straight into the controller and ask for a redraw. Drawing goes from the image through
 * its hook to ComputeEnvelope, which reads the sliders and not the controller. Each image caches
 * its peak columns until its view changes or a finished peak build drops them.
 */
#include "editing/dialogs/CLDDlgFadeInOutSetting.h"

#include "editing/CLDControllerEdit.h"
#include "editing/timeline/CLDTimelinePeakWatch.h"
#include "model/song/FadeCurves.h"
#include "shell/stage/RegisteredMessages.h"

#include <QColor>
#include <QFont>
#include <QPainter>

#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

using platform::ui::stage::CZuCommand;
using platform::ui::stage::CZuItem;
using platform::ui::stage::CZuPoint;
using platform::ui::stage::CZuRect;
using platform::ui::stage::EqualsNoCase;

namespace {

// The position in these two lists is the curve number exchanged with the controller and used by
// CurvePoints, so the order must not change: 0 is 6db, 1 is 3db, 2 is 20db.
const std::vector<std::string> kFadeInNames{"FadeIn6db", "FadeIn3db", "FadeIn20db"};
const std::vector<std::string> kFadeOutNames{"FadeOut6db", "FadeOut3db", "FadeOut20db"};
// Chosen so that curve 1 passes through about 0.7071 at its middle: 0.5 * (0.5 * 0.82842713 +
// 1.0).
constexpr double kCurve1Bulge = 0.82842713;
// Long enough to run the flat parts of the envelope past the image's edge; the clip in Draw cuts
// them off.
constexpr int kLineReach = 32767;
constexpr int kWindowMs = 12000;
constexpr int kRulerBottom = 52; // the ruler's ticks end at y = 50
constexpr const char* kChosenFill = "#3a6f8f";

// The -20 dB curve as doubles, falling from 1.0 at index 0 to 0.0 at 250.
const std::array<double, kFadeCurveEntries>& SteepCurve()
{
    // Filled once, on the first call. Without a source table the values are all zero, so the curve
    // lies on the zero line between its end points.
    static const std::array<double, kFadeCurveEntries> table = [] {
        std::array<double, kFadeCurveEntries> values{};
        const float* source = FadeCurveTable(eFadeOut3);
        for (int i = 0; i < kFadeCurveEntries; ++i)
            values[static_cast<size_t>(i)] = source != nullptr ? source[i] : 0.0;
        return values;
    }();
    return table;
}

int Ms(double samples, int rate)
{
    return static_cast<int>(CLDZuControllerEditView::SamplesToMilliseconds(samples, rate));
}

} // namespace

std::unique_ptr<CZuItem> CLDDlgFadeInOutSetting::NewChildItem(std::string_view className)
{
    // Both images are made as fade-in here, since the class name does not tell them apart;
    // SetupImage gives each its real side by its item name.
    if (EqualsNoCase(className, "CLDDlgFadeInOutSetting_EnvelopeImage"))
        return std::make_unique<CLDDlgFadeInOutSetting_EnvelopeImage>(*this, true);
    if (EqualsNoCase(className, "CLDDlgFadeInOutSettingSlider"))
        return std::make_unique<CLDStageSlider>();
    return nullptr;
}

CLDDlgFadeInOutSetting::CLDDlgFadeInOutSetting_EnvelopeImage* CLDDlgFadeInOutSetting::Image(bool fadeIn) const
{
    return Child<CLDDlgFadeInOutSetting_EnvelopeImage>(fadeIn ? "EnvelopeImageFadeIn" : "EnvelopeImageFadeOut");
}

CLDDlgFadeInOutSetting::CLDDlgFadeInOutSetting()
{
    // A finished peak build: the waveforms are read again.
    m_peakTarget = std::make_unique<platform::MessageTarget>("", [this](platform::Message& message) {
        if (message.id == CLDTimelinePeakWatch::BuiltMessage())
            for (bool fadeIn : {true, false})
                if (auto* image = Image(fadeIn))
                    image->DropPeaks();
        return platform::LResult{0};
    });
    // Watching starts only once the target exists, as its handle is what gets registered. A report
    // may come before the layout has made the images, which is why the handler checks each one.
    CLDTimelinePeakWatch::Get().Watch(m_peakTarget->Handle());
}

CLDDlgFadeInOutSetting::~CLDDlgFadeInOutSetting()
{
    // The handle is taken off the watch list while the target is still alive; the members are
    // destroyed only after this body.
    CLDTimelinePeakWatch::Get().Unwatch(m_peakTarget->Handle());
}

void CLDDlgFadeInOutSetting::RedrawImages()
{
    for (bool fadeIn : {true, false})
        if (auto* image = Image(fadeIn))
            image->UpdateItem();
}

// The controller reaches only the images that exist at the time of the call, so the layout has to
// be loaded first.
void CLDDlgFadeInOutSetting::SetController(CLDControllerEdit* controller)
{
    m_controller = controller;
    for (bool fadeIn : {true, false})
        if (auto* image = Image(fadeIn))
            image->SetController(controller);
}

// Shows the first 12 seconds of the element for the fade-in and the last 12 for the fade-out. An
// element from 60000 to 200000 ms gives 60000 to 72000 and 188000 to 200000. For an element
// shorter than that the range reaches beyond it, which GetPeakColumns allows for.
void CLDDlgFadeInOutSetting::SetupImage(bool fadeIn)
{
    auto* image = Image(fadeIn);
    if (image == nullptr || m_controller == nullptr)
        return;
    image->SetFadeIn(fadeIn);
    const int rate = m_controller->GetSampleRate();
    if (fadeIn) {
        const int s = Ms(m_controller->GetFadeElementStart(), rate);
        image->SetNumberRect({static_cast<double>(s), static_cast<double>(s) + kWindowMs});
    } else {
        const int e = Ms(m_controller->GetFadeElementEnd(), rate);
        image->SetNumberRect({static_cast<double>(e) - kWindowMs, static_cast<double>(e)});
    }
    // The zoom follows the range set above, and the peaks are dropped last so that the next draw
    // reads them for the new view.
    image->SetZoom(static_cast<float>(image->GetFitZoom()), false);
    image->DropPeaks();
}

// Without a controller only the preview state is reset: sliders, images and keys are left as they
// were.
void CLDDlgFadeInOutSetting::OnStart()
{
    m_previewMode = 0;
    if (m_controller == nullptr)
        return;
    if (CLDStageSlider* in = FadeInSlider()) {
        in->SetRange(0, kSliderMax);
        in->SetPosition(m_controller->GetFadeInTime());
    }
    if (CLDStageSlider* out = FadeOutSlider()) {
        out->SetRange(0, kSliderMax);
        // The fade-out slider runs backwards: its maximum means no fade, and each step to the left
        // makes the fade one second longer.
        out->SetPosition(kSliderMax - m_controller->GetFadeOutTime());
    }
    m_fadeInCurve = m_controller->GetFadeInCurve();
    m_fadeOutCurve = m_controller->GetFadeOutCurve();
    // The number indexes the name list, so a value outside 0 to 2 must not get through; the
    // buttons then keep the look of the layout.
    if (m_fadeInCurve >= 0 && m_fadeInCurve < 3)
        ShowCurveButtons(kFadeInNames, kFadeInNames[static_cast<size_t>(m_fadeInCurve)]);
    if (m_fadeOutCurve >= 0 && m_fadeOutCurve < 3)
        ShowCurveButtons(kFadeOutNames, kFadeOutNames[static_cast<size_t>(m_fadeOutCurve)]);
    SetupImage(true);
    SetupImage(false);
    UpdatePlayButtons();
    // The keys move the sliders (the fade-in's first); Return is OK, Escape Cancel.
    m_keys = std::make_unique<CLDStageSliderKeys>(
        std::vector<CLDStageSlider*>{FadeInSlider(), FadeOutSlider()}, [this] { Command("Ok"); },
        [this] { Command("Cancel"); });
}

void CLDDlgFadeInOutSetting::OnEnd()
{
    m_keys.reset();
}

// Writes both lengths whichever slider moved, then redraws. The fade-out is turned back from its
// mirrored position, so a thumb 3 steps below the maximum stores 3.
void CLDDlgFadeInOutSetting::ApplySliders()
{
    if (m_controller == nullptr)
        return;
    if (CLDStageSlider* in = FadeInSlider())
        (void)m_controller->SetFadeInTime(in->GetPosition());
    if (CLDStageSlider* out = FadeOutSlider())
        (void)m_controller->SetFadeOutTime(kSliderMax - out->GetPosition());
    RedrawImages();
}

// Preview mode 0 is idle, 1 plays the fade-in and 2 the fade-out. The button of the running
// preview shows "Play", and the other one is disabled, so that a second preview cannot be started
// from it until the first is stopped.
void CLDDlgFadeInOutSetting::UpdatePlayButtons()
{
    if (CZuItem* begin = SearchChildCItem("PlayBegin", "CZuItemButton", true)) {
        begin->SetMode(m_previewMode == 1 ? "Play" : "Stop");
        begin->SetEnable(m_previewMode != 2);
    }
    if (CZuItem* end = SearchChildCItem("PlayEnd", "CZuItemButton", true)) {
        end->SetMode(m_previewMode == 2 ? "Play" : "Stop");
        end->SetEnable(m_previewMode != 1);
    }
}

// Several items may carry the same curve name, and all of them are switched together.
void CLDDlgFadeInOutSetting::ShowCurveButtons(const std::vector<std::string>& names, const std::string& chosen)
{
    for (const std::string& name : names) {
        std::vector<CZuItem*> items;
        FindChildren(name, "", true, items);
        const bool on = EqualsNoCase(name, chosen);
        // try_emplace stores an item's fill only the first time the item is seen, before it is
        // overwritten below. Later calls therefore still find the layout's fill, even when the
        // item is highlighted at that moment.
        for (CZuItem* item : items) {
            // The chosen curve's button stands out; the others keep the layout's fill.
            const std::string& plain = m_plainFill.try_emplace(item, item->fill).first->second;
            item->fill = on ? kChosenFill : plain;
            item->SetMode(on ? "On" : "Off");
            item->UpdateItem();
        }
    }
}

// Turns the button's name into its place in the list and stores that number in the dialog, for
// drawing, and in the controller. ApplySliders at the end also brings the redraw with the new
// shape.
void CLDDlgFadeInOutSetting::SelectCurve(bool fadeIn, const std::string& name)
{
    const std::vector<std::string>& names = fadeIn ? kFadeInNames : kFadeOutNames;
    ShowCurveButtons(names, name);
    for (size_t i = 0; i < names.size(); ++i) {
        if (!EqualsNoCase(names[i], name))
            continue;
        const int curve = static_cast<int>(i);
        (fadeIn ? m_fadeInCurve : m_fadeOutCurve) = curve;
        if (m_controller != nullptr)
            (void)(fadeIn ? m_controller->SetFadeInCurve(curve) : m_controller->SetFadeOutCurve(curve));
    }
    ApplySliders();
}

bool CLDDlgFadeInOutSetting::DoCommand(const CZuCommand& command)
{
    const std::string& name = command.name;
    // The comparison ignores case only, so the spelling must match the command names that are
    // sent.
    if (EqualsNoCase(name, "SilderPositionChangedFadeIn") || EqualsNoCase(name, "SilderPositionChangedFadeOut")) {
        ApplySliders();
        UpdatePlayButtons();
    } else if (EqualsNoCase(name, "PlayBegin") || EqualsNoCase(name, "PlayEnd")) {
        const bool begin = EqualsNoCase(name, "PlayBegin");
        const int mode = begin ? 1 : 2;
        auto* image = Image(begin);
        // A preview that is already running is not started again. The mode changes only when the
        // controller reports success, so after a failure the buttons keep showing the earlier
        // state.
        if (m_previewMode != mode && m_controller != nullptr) {
            const platform::TargetHandle window = image != nullptr ? image->GetNotifyWindow() : platform::TargetHandle{};
            const HRESULT hr = begin ? m_controller->PlayFadeIn(window, g_msgControllerEditNotify)
                                     : m_controller->PlayFadeOut(window, g_msgControllerEditNotify);
            if (SUCCEEDED(hr))
                m_previewMode = mode;
        }
        UpdatePlayButtons();
    } else if (EqualsNoCase(name, "Stop")) {
        if (m_controller != nullptr)
            (void)m_controller->StopFadePlay();
        m_previewMode = 0;
        UpdatePlayButtons();
    } else if (EqualsNoCase(name, "SelectFadeInType")) {
        // The first text of the command is the curve's name, such as "FadeIn3db".
        SelectCurve(true, command.texts[0]);
    } else if (EqualsNoCase(name, "SelectFadeOutType")) {
        SelectCurve(false, command.texts[0]);
    } else if (EqualsNoCase(name, "FadeInReset")) {
        // A reset writes only its own side, unlike ApplySliders, and stores the zero length even
        // when the slider is missing.
        if (CLDStageSlider* in = FadeInSlider())
            in->SetPosition(0);
        if (m_controller != nullptr)
            (void)m_controller->SetFadeInTime(0);
        RedrawImages();
    } else if (EqualsNoCase(name, "FadeOutReset")) {
        if (CLDStageSlider* out = FadeOutSlider())
            out->SetPosition(kSliderMax);
        // The slider goes to its maximum while the stored length is 0, because of the mirrored
        // direction.
        if (m_controller != nullptr)
            (void)m_controller->SetFadeOutTime(0);
        RedrawImages();
    } else {
        return false;
    }
    return true;
}

// Gives the points from left to right. x0 is the silent end and x1 the full-level end, so x1 lies
// left of x0 for a fade-out. Curve 0, and any number other than 1 or 2, gets just the two end
// points and is drawn as a straight line.
std::vector<CZuPoint> CLDDlgFadeInOutSetting::CurvePoints(int curve, bool fadeIn, int x0, int x1, int y0)
{
    const int h = y0 - kTopY;
    std::vector<CZuPoint> points;
    if (fadeIn)
        points.push_back({x0, y0});
    else
        points.push_back({x1, kTopY});
    const int w = fadeIn ? x1 - x0 : x0 - x1;
    if (curve == 1 || curve == 2) {
        const double k = w != 0 ? 250.0 / w : 0.0;
        const auto& table = SteepCurve();
        // One point every 4 pixels, with the end points added outside the loop. A width of 10
        // gives points at 4 and 8; a width of 4 or less gives none, which also covers a zero
        // length.
        for (int d = 4; d < w; d += 4) {
            const double t = static_cast<double>(d) / w;
            int y = 0;
            if (curve == 1) {
                const double u = fadeIn ? t : 1.0 - t;
                // u runs from 0 at the silent end to 1 at full level, and g does the same with a
                // bulge between. Halfway, with h = 100 and y0 = 200, g is about 0.707 and y
                // becomes 129.
                const double g = u * ((1.0 - u) * kCurve1Bulge + 1.0);
                y = static_cast<int>(y0 - g * h);
            } else {
                // The table falls, so a fade-in reads it backwards. With w = 100 the step is 2.5
                // entries a pixel: at d = 4 a fade-in reads entry 240 and a fade-out entry 10. The
                // clamp keeps the index inside the table.
                const int index = std::clamp(static_cast<int>(fadeIn ? 250.0 - d * k : d * k), 0, 250);
                y = y0 - static_cast<int>(table[static_cast<size_t>(index)] * h + 0.5);
            }
            points.push_back({(fadeIn ? x0 : x1) + d, y});
        }
    }
    if (fadeIn)
        points.push_back({x1, kTopY});
    else
        points.push_back({x0, y0});
    return points;
}

// Rounds to whole seconds before splitting, so 59.6 becomes "01:00" and never "00:60". Minutes are
// not folded into hours: 3725 gives "62:05".
std::string CLDDlgFadeInOutSetting::FadeEndLabel(double seconds)
{
    const int whole = static_cast<int>(std::lround(seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", whole / 60, whole % 60);
    return text;
}

// Taken from the image that asks first and then shared, so both envelopes stand on the same line.
// A negative value means not yet taken.
int CLDDlgFadeInOutSetting::ZeroLine(const CLDDlgFadeInOutSetting_EnvelopeImage& image) const
{
    if (m_zeroLine < 0)
        m_zeroLine = image.rect.h - 30;
    return m_zeroLine;
}

// Turns the slider position, in seconds, into pixels relative to the visible part of the image.
// The sliders are read directly, so the drawing follows the thumb. Without a slider the position
// stands for a fade of no length.
CLDDlgFadeInOutSetting::Envelope CLDDlgFadeInOutSetting::ComputeEnvelope(
    const CLDDlgFadeInOutSetting_EnvelopeImage& image, int y0) const
{
    Envelope out;
    const bool fadeIn = image.IsFadeIn();
    const CLDStageSlider* slider = fadeIn ? FadeInSlider() : FadeOutSlider();
    const int position = slider != nullptr ? slider->GetPosition() : (fadeIn ? 0 : kSliderMax);
    const int minimum = slider != nullptr ? slider->GetMin() : 0;
    const int maximum = slider != nullptr ? slider->GetMax() : kSliderMax;
    const auto range = image.GetNumberRect();
    const int shift = image.GetVisibleRect().x;
    if (fadeIn) {
        const int x0 = image.PositionToPixel(range.begin) - shift;
        const int x1 = image.PositionToPixel(range.begin + position * 1000.0) - shift;
        out.zeroFrom = {x0, y0};
        out.zeroTo = {x0 + kLineReach, y0};
        out.curve = CurvePoints(m_fadeInCurve, true, x0, x1, y0);
        out.fullFrom = {x1, kTopY};
        out.fullTo = {x1 + kLineReach, kTopY};
        out.handle = {x1, kTopY};
        // The label is the time in the song where the fade-in ends: a range from 65000 ms and a
        // position of 5 give 70 seconds, "01:10".
        out.label = FadeEndLabel(range.begin / 1000.0 + position + minimum);
        int left = x1;
        // The label starts at the handle but stays inside the image: in a width of 400, a handle
        // at 380 moves the box back to 368.
        if (left + 32 > image.rect.w)
            left = image.rect.w - 32;
        out.labelBox = {left, 7, 32, 10};
    } else {
        const int x0 = image.PositionToPixel(range.end) - shift;
        const int x1 = image.PositionToPixel(range.end - (maximum - position) * 1000.0) - shift;
        out.zeroFrom = {x0, y0};
        out.zeroTo = {x0 - kLineReach, y0};
        out.curve = CurvePoints(m_fadeOutCurve, false, x0, x1, y0);
        out.fullFrom = {x1, kTopY};
        out.fullTo = {x1 - kLineReach, kTopY};
        out.handle = {x1, kTopY};
        // Here the label is the time at which the fade-out starts: a range ending at 200000 ms
        // with a fade of 5 seconds gives "03:15".
        out.label = FadeEndLabel(range.end / 1000.0 - (maximum - position));
        // The box ends at the handle, with its text aligned right, and is held at the left edge
        // when the handle is closer than 32 pixels to it.
        int left = x1 - 32;
        if (left < 0)
            left = 0;
        out.labelBox = {left, 7, 32, 10};
        out.alignRight = true;
    }
    return out;
}

// Returns a reference to the cached columns, valid only until they are next rebuilt or dropped.
// The cache is tied to the range, the pixel width and the scroll position.
const std::vector<LDPeakColumn>& CLDDlgFadeInOutSetting::CLDDlgFadeInOutSetting_EnvelopeImage::GetPeakColumns() const
{
    const auto range = GetNumberRect();
    const int shift = GetVisibleRect().x;
    const int left = PositionToPixel(range.begin) - shift;
    const int right = PositionToPixel(range.end) - shift;
    const std::vector<double> key{range.begin, range.end, static_cast<double>(right - left), static_cast<double>(shift)};
    // An empty result does not count as cached, so while no peaks are available each draw asks for
    // them again.
    if (key == m_columnsFor && !m_columns.empty())
        return m_columns;
    m_columnsFor = key;
    m_columns.clear();
    CLDControllerEdit* controller = m_dialog.m_controller;
    const int width = right - left;
    if (controller == nullptr || width <= 0 || range.end <= range.begin)
        return m_columns;
    const double rate = controller->GetSampleRate();
    // The range holds the element's first or last 12 seconds; a shorter element ends
    // (or starts) inside it, where the song's next or previous element is not drawn.
    double start = std::max(static_cast<double>(MillisecondsToSamples(static_cast<int>(range.begin), rate)),
                            controller->GetFadeElementStart());
    double end = std::min(static_cast<double>(MillisecondsToSamples(static_cast<int>(range.end), rate)),
                          controller->GetFadeElementEnd());
    if (!(start < end))
        return m_columns;
    const int channels = std::max(1, controller->GetCursorChannelCount());
    const int points = 2 * width;
    std::vector<float> values(static_cast<size_t>(points) * static_cast<size_t>(channels), 0.0f);
    // The watch is passed along so that a peak build can report back; its finished message leads
    // to DropPeaks and a fresh read. The count returned is capped below at the buffer's size.
    const int got = controller->GetWavePeaks(start, end, points, values.data(), &CLDTimelinePeakWatch::Get());
    // The columns span the element's part of the range, from its pixel on.
    const int from = PositionToPixel(SamplesToMilliseconds(start, rate)) - shift;
    const int to = PositionToPixel(SamplesToMilliseconds(end, rate)) - shift;
    std::vector<LDPeakColumn> part =
        ToPeakColumns(values.data(), std::min(got, static_cast<int>(values.size())), channels, std::max(0, to - from));
    if (part.empty())
        return m_columns;
    // Empty columns fill the gap between the range's start and the element's. For an element of 5
    // seconds in a fade-out range of 12, at 20 ms a pixel, 350 empty columns come before 250 with
    // peaks.
    m_columns.assign(static_cast<size_t>(std::max(0, from - left)), LDPeakColumn{});
    m_columns.insert(m_columns.end(), part.begin(), part.end());
    return m_columns;
}

void CLDDlgFadeInOutSetting::CLDDlgFadeInOutSetting_EnvelopeImage::DropPeaks() noexcept
{
    m_columns.clear();
    m_columnsFor.clear();
    UpdateItem();
}

CLDDlgFadeInOutSetting::CLDDlgFadeInOutSetting_EnvelopeImage::CLDDlgFadeInOutSetting_EnvelopeImage(
    CLDDlgFadeInOutSetting& dialog, bool fadeIn)
    : m_dialog(dialog)
{
    (void)AttachHookModule(std::make_unique<CHookEnvelopeDraw>(dialog, fadeIn));
}

CLDDlgFadeInOutSetting::CHookEnvelopeDraw* CLDDlgFadeInOutSetting::CLDDlgFadeInOutSetting_EnvelopeImage::GetHookEnvelopeDraw()
{
    // as_const picks the const overload; without it this method would call itself forever. Casting
    // the const away is allowed, as the hook was not created as a const object.
    return const_cast<CHookEnvelopeDraw*>(std::as_const(*this).GetHookEnvelopeDraw());
}

const CLDDlgFadeInOutSetting::CHookEnvelopeDraw*
CLDDlgFadeInOutSetting::CLDDlgFadeInOutSetting_EnvelopeImage::GetHookEnvelopeDraw() const noexcept
{
    // Made with the image, so always there.
    return GetHookModule<CHookEnvelopeDraw>();
}

void CLDDlgFadeInOutSetting::CLDDlgFadeInOutSetting_EnvelopeImage::OnDraw(void* painter, const CZuRect& dirty) const
{
    // The base view draws first, so that the waveform and envelope lie on top of it.
    CLDZuControllerEditView::OnDraw(painter, dirty);
    if (const CHookEnvelopeDraw* hook = GetHookEnvelopeDraw())
        hook->Draw(painter, dirty);
}

void CLDDlgFadeInOutSetting::CHookEnvelopeDraw::Draw(void* painter, const CZuRect& dirty) const
{
    auto* p = static_cast<QPainter*>(painter);
    const auto* image = dynamic_cast<const CLDDlgFadeInOutSetting_EnvelopeImage*>(GetHostItem());
    if (p == nullptr || image == nullptr)
        return;
    const Envelope e = m_dialog.ComputeEnvelope(*image, m_dialog.ZeroLine(*image));
    const QColor line(76, 204, 255);
    p->save();
    // The flat lines run 32767 pixels out, so drawing is limited to the area being repainted.
    p->setClipRect(QRect(dirty.x, dirty.y, dirty.w, dirty.h));
    p->setOpacity(image->Opacity());
    // The element's waveform behind the envelope, between the zero and the full level.
    const std::vector<LDPeakColumn>& columns = image->GetPeakColumns();
    if (!columns.empty()) {
        const auto range = image->GetNumberRect();
        // Below the ruler's ticks, so that its labels stay readable.
        const int y0 = m_dialog.ZeroLine(*image);
        // The waveform fills the space between the ruler and the zero line: with the zero line at
        // 200 the centre is 126 and the half height 74. If the zero line lies above the ruler's
        // bottom, the half height falls back to 1.
        const int top = std::min(y0, kRulerBottom);
        p->setPen(QPen(QColor(0x3a, 0x47, 0x53), 0));
        DrawPeakColumns(*p, columns, image->PositionToPixel(range.begin) - image->GetVisibleRect().x, (y0 + top) / 2,
                        std::max(1, (y0 - top) / 2));
    }
    p->setPen(line);
    p->drawLine(e.zeroFrom.x, e.zeroFrom.y, e.zeroTo.x, e.zeroTo.y);
    for (size_t i = 1; i < e.curve.size(); ++i)
        p->drawLine(e.curve[i - 1].x, e.curve[i - 1].y, e.curve[i].x, e.curve[i].y);
    p->drawLine(e.fullFrom.x, e.fullFrom.y, e.fullTo.x, e.fullTo.y);
    // Three squares of 5, 3 and 1 pixels around the same centre make a frame with a dot in the
    // middle.
    p->fillRect(QRect(e.handle.x - 2, e.handle.y - 2, 5, 5), line);
    p->fillRect(QRect(e.handle.x - 1, e.handle.y - 1, 3, 3), Qt::black);
    p->fillRect(QRect(e.handle.x, e.handle.y, 1, 1), line);
    p->setFont(QFont(QString::fromStdString(image->font.family), image->font.size));
    p->drawText(QRect(e.labelBox.x, e.labelBox.y, e.labelBox.w, e.labelBox.h),
                (e.alignRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine |
                    Qt::TextDontClip,
                QString::fromStdString(e.label));
    p->restore();
}
