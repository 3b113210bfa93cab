#pragma once
// A small editor kit for VST 2 plug-in editors, drawn with Qt. Controls are models:
// a value 0..1, a tag, a default, a rectangle, a dirty flag and a listener, with
// press, move and release handlers that take a position, the mouse buttons and the
// modifier keys, so tests drive them without a display. Drawing is a separate step
// that paints a control into a CDrawContext (a QPainter over any paint device).
//
// Threads: every object here belongs to the editor's thread.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>

class QWidget;

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::vst::gui {

// Mouse buttons and modifier keys as bits.
enum : int32_t { kLButton = 1, kMButton = 2, kRButton = 4, kShift = 8, kControl = 16, kAlt = 32 };

// Font ids: fixed pixel sizes of the desktop's sans-serif font.
enum CFontId : int32_t { kSystemFont = 0, kNormalFontVeryBig, kNormalFontBig, kNormalFont, kNormalFontSmall,
                         kNormalFontSmaller, kNormalFontVerySmall, kSymbolFont };
[[nodiscard]] int FontPixelSize(CFontId font) noexcept;

enum CHoriTxtAlign : int32_t { kLeftText = 0, kCenterText, kRightText };

struct CPoint {
    int h = 0;
    int v = 0;
};

struct CRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    CRect() = default;
    CRect(int l, int t, int r, int b) noexcept : left(l), top(t), right(r), bottom(b) {}
    static CRect Sized(int l, int t, int w, int h) noexcept { return {l, t, l + w, t + h}; }
    [[nodiscard]] int width() const noexcept { return right - left; }
    [[nodiscard]] int height() const noexcept { return bottom - top; }
    [[nodiscard]] bool isEmpty() const noexcept { return right <= left || bottom <= top; }
    // Left and top edges inside, right and bottom outside.
    [[nodiscard]] bool pointInside(CPoint p) const noexcept
    {
        return p.h >= left && p.h < right && p.v >= top && p.v < bottom;
    }
    void normalize() noexcept;
};

// A picture of one or more images stacked vertically. A transparent bitmap leaves
// out magenta (255, 0, 255) when drawn.
class CBitmap {
public:
    explicit CBitmap(QImage image) noexcept : m_image(std::move(image)) {}
    // Loads ":/<folder>/<id>.png", the French picture ":/<folder>/fr/<id>.png" first when
    // `french` is set; null when neither exists.
    static std::shared_ptr<CBitmap> Load(const QString& folder, int id, bool french, bool transparent);
    [[nodiscard]] int width() const noexcept { return m_image.width(); }
    [[nodiscard]] int height() const noexcept { return m_image.height(); }
    [[nodiscard]] const QImage& image() const noexcept { return m_image; }
    // Drops the transparent colour (magenta unless given) into an alpha channel.
    void setTransparentColor();
    void setTransparentColor(QColor colour);

private:
    QImage m_image;
};
using BitmapRef = std::shared_ptr<CBitmap>;

// Drawing into a painter; the controls' drawing only blits bitmaps and writes text.
class CDrawContext {
public:
    explicit CDrawContext(QPainter& painter) noexcept : m_painter(painter) {}
    // Copies the part of the bitmap at `offset` into `dest`.
    void drawBitmap(const CBitmap& bitmap, const CRect& dest, CPoint offset = {});
    // The same, blended over what is there with a constant alpha 0..255.
    void drawBitmapAlpha(const CBitmap& bitmap, const CRect& dest, CPoint offset, int alpha);
    void fillRect(const CRect& rect, QColor colour);
    void frameRect(const CRect& rect, QColor colour);
    void drawString(const QString& text, const CRect& rect, CHoriTxtAlign align, CFontId font, QColor colour);
    [[nodiscard]] QPainter& painter() noexcept { return m_painter; }

private:
    QPainter& m_painter;
};

class CControl;
class CFrame;

// Told of every change a control makes for the user.
class CControlListener {
public:
    virtual ~CControlListener() = default;
    virtual void valueChanged(CDrawContext* context, CControl* control) = 0;
};

// What the frame tells its owner (the editor): a user's gesture on a tag starts or ends.
class CFrameOwner {
public:
    virtual ~CFrameOwner() = default;
    virtual void beginEdit(int32_t tag) = 0;
    virtual void endEdit(int32_t tag) = 0;
    // Some control was marked dirty: ask for a repaint.
    virtual void invalidate() {}
};

class CFrame;

class CControl {
public:
    CControl(const CRect& size, CControlListener* listener, int32_t tag, BitmapRef background = nullptr) noexcept;
    virtual ~CControl() = default;
    CControl(const CControl&) = delete;
    CControl& operator=(const CControl&) = delete;

    // A value set from outside: redrawn, never reported back.
    virtual void setValue(float value) noexcept
    {
        if (value != m_value)
            setDirty();
        m_value = value;
    }
    [[nodiscard]] float getValue() const noexcept { return m_value; }
    void setDefaultValue(float v) noexcept { m_default = v; }
    [[nodiscard]] float getDefaultValue() const noexcept { return m_default; }
    [[nodiscard]] int32_t getTag() const noexcept { return m_tag; }
    [[nodiscard]] const CRect& size() const noexcept { return m_size; }
    void setDirty(bool dirty = true) noexcept;
    [[nodiscard]] bool isDirty() const noexcept { return m_dirty; }
    void setTransparency(bool on) noexcept { m_transparent = on; }
    [[nodiscard]] bool getTransparency() const noexcept { return m_transparent; }
    void setMouseEnabled(bool on) noexcept { m_mouseEnabled = on; }
    [[nodiscard]] bool getMouseEnabled() const noexcept { return m_mouseEnabled; }
    void setOffset(CPoint p) noexcept { m_offset = p; }
    [[nodiscard]] CPoint offset() const noexcept { return m_offset; }
    [[nodiscard]] const BitmapRef& background() const noexcept { return m_background; }
    // Keeps the value within 0..1.
    void bounceValue() noexcept;

    // Draws the control and clears its dirty flag.
    virtual void draw(CDrawContext& context) = 0;
    // Paints the control; advancing state (a meter's fall) happens only when dirty.
    // Controls whose drawing moves state do so only while isDirty().
    void paint(CDrawContext& context)
    {
        draw(context);
        m_dirty = false;
    }
    // Redraws soon if dirty: asks the frame for a repaint; the change counts as reported.
    void update(CDrawContext* context);
    [[nodiscard]] bool changedSinceReport() const noexcept { return m_changed; }

    // A mouse gesture: press, any number of moves, release. Buttons hold the mouse
    // buttons and modifiers as at that moment.
    virtual void onMouseDown(CPoint /*where*/, int32_t /*buttons*/) {}
    virtual void onMouseMove(CPoint /*where*/, int32_t /*buttons*/) {}
    virtual void onMouseUp(CPoint /*where*/, int32_t /*buttons*/) {}
    // Files dropped on the control (local paths); false when not taken.
    virtual bool onDrop(const std::vector<std::string>& /*files*/, CPoint /*where*/) { return false; }

    void attached(CFrame* frame) noexcept { m_frame = frame; }
    [[nodiscard]] CFrame* frame() const noexcept { return m_frame; }

protected:
    // A value the user set: redrawn and reported by the next reportIfDirty.
    void changeValue(float value) noexcept
    {
        if (value != m_value)
            markChanged();
        m_value = value;
    }
    void markChanged() noexcept
    {
        m_changed = true;
        setDirty();
    }
    // valueChanged to the listener, when the user changed something since the last report.
    void reportIfDirty();
    // valueChanged to the listener, in any case.
    void report();
    void beginEdit();
    void endEdit();
    [[nodiscard]] CControlListener* listener() const noexcept { return m_listener; }

    float m_value = 0.0f;
    float m_default = 0.5f;

private:
    CRect m_size;
    CControlListener* m_listener;
    int32_t m_tag;
    BitmapRef m_background;
    CPoint m_offset{};
    bool m_dirty = true;   // not drawn since the last change
    bool m_changed = false; // changed since the last report or update
    bool m_transparent = false;
    bool m_mouseEnabled = true;
    CFrame* m_frame = nullptr;
};

// The editor's area: a background and the controls in the order added (later ones on top).
class CFrame {
public:
    CFrame(int width, int height, CFrameOwner* owner) noexcept : m_width(width), m_height(height), m_owner(owner) {}
    ~CFrame();
    CFrame(const CFrame&) = delete;
    CFrame& operator=(const CFrame&) = delete;

    [[nodiscard]] int width() const noexcept { return m_width; }
    [[nodiscard]] int height() const noexcept { return m_height; }
    void setBackground(BitmapRef b) noexcept
    {
        m_background = std::move(b);
        setDirty();
    }
    [[nodiscard]] const BitmapRef& background() const noexcept { return m_background; }
    // Takes the control and returns it for the caller's reference.
    template <class C>
    C* addView(std::unique_ptr<C> control)
    {
        C* raw = control.get();
        raw->attached(this);
        raw->setDirty();
        m_controls.push_back(std::move(control));
        return raw;
    }
    // Removes and destroys the control; false when it is not in the frame.
    bool removeView(CControl* control);
    [[nodiscard]] const std::vector<std::unique_ptr<CControl>>& controls() const noexcept { return m_controls; }
    // Marks the background and every control for drawing.
    void setDirty();
    [[nodiscard]] bool isDirty() const noexcept;
    [[nodiscard]] CFrameOwner* owner() const noexcept { return m_owner; }
    void invalidate()
    {
        if (m_owner)
            m_owner->invalidate();
    }

    // Draws everything (background, then the controls in order).
    void drawAll(QPainter& painter);
    // Renders the whole frame into an image of its size.
    [[nodiscard]] QImage render();

    // Mouse routing: the press picks the topmost control under the point, which keeps
    // the gesture until the release.
    void mouseDown(CPoint where, int32_t buttons);
    void mouseMove(CPoint where, int32_t buttons);
    void mouseUp(CPoint where, int32_t buttons);
    bool drop(const std::vector<std::string>& files, CPoint where);
    [[nodiscard]] CControl* controlAt(CPoint where) const;

    // The widget showing the frame while it is on screen (pop-up menus and text
    // fields open over it); null when the frame is drawn off screen only.
    void setWidget(QWidget* widget) noexcept { m_widget = widget; }
    [[nodiscard]] QWidget* widget() const noexcept { return m_widget; }

private:
    QWidget* m_widget = nullptr;
    int m_width;
    int m_height;
    CFrameOwner* m_owner;
    BitmapRef m_background;
    bool m_backgroundDirty = true;
    std::vector<std::unique_ptr<CControl>> m_controls;
    CControl* m_captured = nullptr;
};

// The kit's kick button: value 1 while pressed over it, back to 0 when the gesture ends.
class CKickButton : public CControl {
public:
    CKickButton(const CRect& size, CControlListener* listener, int32_t tag, int imageHeight, BitmapRef bitmap,
                CPoint offset = {}) noexcept;
    void draw(CDrawContext& context) override;
    void onMouseDown(CPoint where, int32_t buttons) override;
    void onMouseMove(CPoint where, int32_t buttons) override;
    void onMouseUp(CPoint where, int32_t buttons) override;

protected:
    int m_imageHeight;

private:
    float m_entry = 0.0f;
    bool m_tracking = false;
};

// The kit's switches: a value in `subImages` steps.
class CSwitchBase : public CControl {
public:
    CSwitchBase(const CRect& size, CControlListener* listener, int32_t tag, int subImages, int imageHeight,
                BitmapRef background, CPoint offset) noexcept;

protected:
    int m_subImages;
    int m_imageHeight;
};
class CVerticalSwitch : public CSwitchBase {
public:
    using CSwitchBase::CSwitchBase;
};
class CHorizontalSwitch : public CSwitchBase {
public:
    using CSwitchBase::CSwitchBase;
};

// The kit's slider: a handle bitmap moving between a minimum and maximum position.
enum CSliderStyle : int32_t { kLeft = 1 << 1, kRight = 1 << 2, kTop = 1 << 3, kBottom = 1 << 4, kHorizontal = 1 << 5,
                              kVertical = 1 << 6 };
class CSlider : public CControl {
public:
    // min/max handle positions are absolute (horizontal: x, vertical: y).
    CSlider(const CRect& size, CControlListener* listener, int32_t tag, int minPos, int maxPos, BitmapRef handle,
            BitmapRef background, CPoint offset, int32_t style) noexcept;
    void setOffsetHandle(CPoint p) noexcept { m_handleOffset = p; }
    void setFreeClick(bool on) noexcept { m_freeClick = on; }
    void setTransparentHandle(bool on) noexcept { m_transparentHandle = on; }
    [[nodiscard]] float zoomFactor() const noexcept { return m_zoomFactor; }

protected:
    BitmapRef m_handle;
    int32_t m_style;
    CPoint m_handleOffset{};
    int m_range;    // travel of the handle in pixels
    int m_minPos;   // relative to the control
    int m_maxPos;   // relative to the control, plus the handle's extent
    int m_handleWidth;
    int m_handleHeight;
    bool m_freeClick = true;
    bool m_transparentHandle = true;
    float m_zoomFactor = 10.0f;
    [[nodiscard]] bool horizontal() const noexcept { return (m_style & kHorizontal) != 0; }
};

// The kit's level meter: lit and unlit bar bitmaps, a displayed level that falls by
// decreaseValue per redraw.
class CVuMeter : public CControl {
public:
    CVuMeter(const CRect& size, BitmapRef onBitmap, BitmapRef offBitmap, int nbLed, int32_t style) noexcept;
    void setDecreaseStepValue(float v) noexcept { m_decreaseValue = v; }
    [[nodiscard]] float displayedLevel() const noexcept { return m_oldValue; }
    void setDisplayedLevel(float v) noexcept { m_oldValue = v; }

protected:
    BitmapRef m_onBitmap;
    BitmapRef m_offBitmap;
    int m_nbLed;
    int32_t m_style;
    float m_decreaseValue = 0.1f;
    float m_oldValue = 0.0f;
};

// The kit's parameter display: a text in a font, colour and alignment.
class CParamDisplay : public CControl {
public:
    CParamDisplay(const CRect& size, BitmapRef background = nullptr) noexcept;
    void setFont(CFontId f) noexcept { m_font = f; }
    void setFontColor(QColor c) noexcept { m_fontColour = c; }
    void setBackColor(QColor c) noexcept { m_backColour = c; }
    void setFrameColor(QColor c) noexcept { m_frameColour = c; }
    void setHoriAlign(CHoriTxtAlign a) noexcept { m_align = a; }

protected:
    CFontId m_font = kNormalFontSmall;
    QColor m_fontColour{255, 255, 255};
    QColor m_backColour{0, 0, 0};
    QColor m_frameColour{0, 0, 0};
    CHoriTxtAlign m_align = kCenterText;
};

} // namespace platform::vst::gui
