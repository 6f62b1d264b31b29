/*
 * Builds the app's dark theme in a normal and a high-contrast form, cross-fades two themes, keeps
 * one installed theme for the whole process, and turns it into a Qt palette, fonts and a widget
 * style sheet. It also paints the shared decorations: panels with a sheen fill, border ring and
 * blurred shadows, the page backdrop, rounded boxes and switches. Every blur goes through
 * blurImage, which runs three box passes (each one horizontal, then vertical) to approximate a
 * Gaussian. Shadow layers are cached in QPixmapCache under a key built from their geometry, sigma,
 * scale and colour. The backdrop keeps a single static image of its own instead.
 */
#include "ui/kestrova_theme.h"

#include <QApplication>
#include <QPainter>
#include <QPixmapCache>
#include <QRadialGradient>

#include <algorithm>
#include <array>
#include <cmath>

namespace vk {

// The colour's own alpha is multiplied by opacity. For example, an alpha of 0x80 (about 0.5) at
// opacity 0.08 ends near 0.04.
QColor kestrovaColor(QRgb argb, double opacity)
{
    QColor color = QColor::fromRgba(argb);
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

namespace {

// A function-local static, so it is built on first use. It stays empty until install() or
// current() fills it.
std::optional<KestrovaTheme> &installedTheme()
{
    static std::optional<KestrovaTheme> theme;
    return theme;
}

// Writes every channel, alpha included, as a 0–255 integer.
QString cssColor(const QColor &c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Negative lengths become 0, and the result has two decimals. For example, px(1.5, 2) gives
// "3.00px".
QString px(double length, double scale)
{
    return QString::number(std::max(0.0, length * scale), 'f', 2) + QStringLiteral("px");
}

// The radii of three box passes that together approximate a Gaussian.
std::array<int, 3> boxRadiiForSigma(double sigma)
{
    constexpr int passes = 3;
    // A box of odd width w adds (w² − 1) / 12 to the variance, so this is the width that three
    // equal passes would need. It is forced to an odd number below, so that each window is 2r + 1.
    const double ideal = std::sqrt(12.0 * sigma * sigma / passes + 1.0);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    // The number of passes that take the narrower width, so that the summed variance comes closest
    // to sigma². For sigma 10, ideal is √401 ≈ 20.02, giving lower 19 and upper 21. mIdeal is
    // (1200 − 1083 − 228 − 9) / −80 = 1.5, which rounds to 2, so the radii are {9, 9, 10}.
    const double mIdeal =
        (12.0 * sigma * sigma - passes * lower * lower - 4.0 * passes * lower - 3.0 * passes) / (-4.0 * lower - 4.0);
    const int m = int(std::lround(mIdeal));
    std::array<int, 3> radii{};
    for (int i = 0; i < passes; ++i)
        radii[i] = ((i < m ? lower : upper) - 1) / 2;
    return radii;
}

// Exact floor(x / divisor) for the sums of a box window (x < 2^16 * 255 is
// far above any sum here, divisor < 2^16) by one multiply: the blur runs on
// every start's first paint, and four divisions a pixel a pass dominated it.
struct WindowDivisor {
    // The multiplier is floor(2^32 / d) + 1. For d = 19 it is 226050911, and 19 × 226050911 = 2^32
    // + 13. So x = 4845 = 19 × 255 maps exactly to 255, and the small excess never reaches the
    // next integer for sums in this range.
    explicit WindowDivisor(int divisor) : m_multiplier((quint64(1) << 32) / quint64(divisor) + 1) {}
    int operator()(int x) const { return int((quint64(x) * m_multiplier) >> 32); }

private:
    quint64 m_multiplier;
};

// One box pass along rows or columns, treating pixels outside the image as
// transparent. Columns are summed row by row (all columns at once), so both
// passes read the image in memory order.
void boxPass(QImage &image, int radius, bool alongColumns)
{
    // A zero radius is a one-pixel window, which would copy the image unchanged.
    if (radius <= 0)
        return;
    const int width = image.width();
    const int height = image.height();
    const int window = 2 * radius + 1;
    const WindowDivisor divide(window);
    uchar *const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const auto row = [&](int y) { return reinterpret_cast<QRgb *>(bits + y * stride); };
    // Colour channels are clamped to alpha, so the result keeps the premultiplied rule that no
    // colour channel exceeds alpha.
    const auto store = [&](QRgb *out, const int *sum) {
        const int a = divide(sum[0]);
        *out = qRgba(std::min(divide(sum[1]), a), std::min(divide(sum[2]), a), std::min(divide(sum[3]), a), a);
    };
    // Running sums in A, R, G, B order. A sign of +1 adds the pixel that enters the window, and −1
    // removes the one that leaves it.
    const auto add = [](int *sum, QRgb p, int sign) {
        sum[0] += sign * qAlpha(p);
        sum[1] += sign * qRed(p);
        sum[2] += sign * qGreen(p);
        sum[3] += sign * qBlue(p);
    };

    if (!alongColumns) {
        // The row is copied because each output pixel overwrites the line while later windows
        // still need the original values.
        std::vector<QRgb> source(static_cast<size_t>(width));
        for (int y = 0; y < height; ++y) {
            QRgb *line = row(y);
            std::copy(line, line + width, source.begin());
            int sum[4] = {0, 0, 0, 0};
            // Primes the sum with pixels 0 to radius − 1. The first add inside the loop then
            // completes the window around x = 0. Pixels past the edges add nothing, yet the sum is
            // still divided by the full window, so edges fade toward transparent.
            for (int i = 0; i < std::min(radius, width); ++i)
                add(sum, source[size_t(i)], 1);
            // For example, with radius 2 and width 5, x = 0 adds pixel 2, giving the sum of pixels
            // 0 to 2 divided by 5. At x = 3, pixel 0 leaves the window.
            for (int x = 0; x < width; ++x) {
                if (x + radius < width)
                    add(sum, source[size_t(x + radius)], 1);
                if (x - radius - 1 >= 0)
                    add(sum, source[size_t(x - radius - 1)], -1);
                store(line + x, sum);
            }
        }
        return;
    }

    // Rows leave the window after they were overwritten: keep the originals.
    const QImage source = image.copy();
    const auto sourceRow = [&](int y) { return reinterpret_cast<const QRgb *>(source.constScanLine(y)); };
    // Four interleaved running sums for each column, so that every column advances as each source
    // row is read in memory order.
    std::vector<int> sums(static_cast<size_t>(width) * 4, 0);
    // Primes each column with the first radius rows, just as the row pass primes each row.
    for (int y = 0; y < std::min(radius, height); ++y) {
        const QRgb *in = sourceRow(y);
        for (int x = 0; x < width; ++x)
            add(&sums[size_t(x) * 4], in[x], 1);
    }
    for (int y = 0; y < height; ++y) {
        if (y + radius < height) {
            const QRgb *in = sourceRow(y + radius);
            for (int x = 0; x < width; ++x)
                add(&sums[size_t(x) * 4], in[x], 1);
        }
        if (y - radius - 1 >= 0) {
            const QRgb *in = sourceRow(y - radius - 1);
            for (int x = 0; x < width; ++x)
                add(&sums[size_t(x) * 4], in[x], -1);
        }
        // Writing into the image is harmless here, because every read above comes from the copy.
        QRgb *out = row(y);
        for (int x = 0; x < width; ++x)
            store(out + x, &sums[size_t(x) * 4]);
    }
}

} // namespace

// High contrast changes only the primary colour, the outline and, through the primary, the focused
// field border: they become white instead of the accent and the outline colour. Every other role
// is the same in both forms.
KestrovaTheme KestrovaTheme::create(bool highContrast)
{
    const QColor accent = kestrovaColor(KestrovaColors::accent);
    const QColor white = kestrovaColor(KestrovaColors::white);
    const QColor primary = highContrast ? white : accent;
    const QColor outline = kestrovaColor(KestrovaColors::outline);
    const QColor text = kestrovaColor(KestrovaColors::text);
    const QColor background = kestrovaColor(KestrovaColors::background);

    KestrovaTheme theme;
    theme.dark = true;
    theme.colorScheme = KestrovaColorScheme{
        .primary = primary,
        .onPrimary = background,
        .secondary = kestrovaColor(KestrovaColors::secondary),
        .onSecondary = background,
        .tertiary = kestrovaColor(KestrovaColors::tertiary),
        // Roles the design leaves open keep ordinary dark-scheme values.
        .onTertiary = background,
        .error = kestrovaColor(KestrovaColors::error),
        .onError = background,
        .surface = kestrovaColor(KestrovaColors::surface),
        .onSurface = text,
        .onSurfaceVariant = kestrovaColor(KestrovaColors::fieldLabel),
        .outline = highContrast ? white : outline,
        .outlineVariant = outline,
        .shadow = QColor(0, 0, 0),
    };
    theme.pageBackground = background;
    // Font families are tried in this order, and the first one available is used.
    theme.fontFamilies = {QStringLiteral("Segoe UI"), QStringLiteral("Roboto"), QStringLiteral("Arial")};
    theme.iconColor = accent;
    theme.dividerColor = outline;
    theme.hoverColor = kestrovaColor(KestrovaColors::accent, 0.08);
    theme.highlightColor = kestrovaColor(KestrovaColors::accent, 0.12);
    theme.focusColor = kestrovaColor(KestrovaColors::accent, 0.18);
    // One frame (radius 12, width 1, gap 4) is shared by dialogs, cards, raised buttons and the
    // border of an unfocused field.
    const KestrovaOutline frame{.radius = 12, .width = 1, .color = outline, .gap = 4};
    theme.dialog = {.color = kestrovaColor(KestrovaColors::panel), .surfaceTint = false, .shape = frame};
    theme.card = {.color = kestrovaColor(KestrovaColors::surface), .surfaceTint = false, .shape = frame};
    theme.raisedButton = {
        .fill = kestrovaColor(KestrovaColors::raisedFill), .foreground = text, .shape = frame, .elevation = 0};
    theme.iconButtonForeground = accent;
    theme.textField = KestrovaTextFieldStyle{
        .fill = kestrovaColor(KestrovaColors::fieldFill),
        .label = kestrovaColor(KestrovaColors::fieldLabel),
        .hint = kestrovaColor(KestrovaColors::fieldLabel),
        .floatingLabelAuto = true,
        .labelAlignedStart = true,
        .dense = false,
        .collapsed = false,
        .enabledBorder = frame,
        .focusedBorder = {.radius = 12, .width = 1.5, .color = primary, .gap = 4},
    };
    theme.message = {.background = kestrovaColor(KestrovaColors::panel), .text = text};
    theme.progressColor = accent;
    theme.scrollBar = {.thumb = kestrovaColor(KestrovaColors::accent, 0.45), .thumbRadius = 8};
    theme.outlinedButton = {.radius = 12, .width = 1, .color = kestrovaColor(KestrovaColors::white, 0.3), .gap = 4};
    theme.focusOutline = {.radius = 12, .width = 2, .color = kestrovaColor(KestrovaColors::white), .gap = 0};
    return theme;
}

KestrovaTheme KestrovaTheme::blend(const KestrovaTheme &from, const KestrovaTheme &to, double t)
{
    // t = 0 gives `from`'s colours and lengths, and t = 1 gives `to`'s. Values outside that range
    // are clamped instead of extrapolated.
    t = std::clamp(t, 0.0, 1.0);
    // Colours are converted to RGB first, so colours given in another spec are mixed per RGB
    // channel. Alpha is mixed too. For example, a red channel of 0 toward 1 at t = 0.25 gives
    // 0.25.
    const auto mix = [t](const QColor &a, const QColor &b) {
        const QColor x = a.toRgb();
        const QColor y = b.toRgb();
        return QColor::fromRgbF(
            float(x.redF() + (y.redF() - x.redF()) * t), float(x.greenF() + (y.greenF() - x.greenF()) * t),
            float(x.blueF() + (y.blueF() - x.blueF()) * t), float(x.alphaF() + (y.alphaF() - x.alphaF()) * t));
    };
    const auto length = [t](double a, double b) { return a + (b - a) * t; };
    const auto outline = [&](const KestrovaOutline &a, const KestrovaOutline &b) {
        return KestrovaOutline{.radius = length(a.radius, b.radius),
                               .width = length(a.width, b.width),
                               .color = mix(a.color, b.color),
                               .gap = length(a.gap, b.gap)};
    };
    const auto surface = [&](const KestrovaSurfaceStyle &a, const KestrovaSurfaceStyle &b) {
        return KestrovaSurfaceStyle{
            .color = mix(a.color, b.color), .surfaceTint = b.surfaceTint, .shape = outline(a.shape, b.shape)};
    };

    // Starting from `to` means any field not mixed below jumps straight to the target value. This
    // covers the flags, font families, text scale, button elevation and scroll-bar thumb radius.
    KestrovaTheme out = to;
    const KestrovaColorScheme &a = from.colorScheme;
    const KestrovaColorScheme &b = to.colorScheme;
    out.colorScheme = KestrovaColorScheme{
        .primary = mix(a.primary, b.primary),
        .onPrimary = mix(a.onPrimary, b.onPrimary),
        .secondary = mix(a.secondary, b.secondary),
        .onSecondary = mix(a.onSecondary, b.onSecondary),
        .tertiary = mix(a.tertiary, b.tertiary),
        .onTertiary = mix(a.onTertiary, b.onTertiary),
        .error = mix(a.error, b.error),
        .onError = mix(a.onError, b.onError),
        .surface = mix(a.surface, b.surface),
        .onSurface = mix(a.onSurface, b.onSurface),
        .onSurfaceVariant = mix(a.onSurfaceVariant, b.onSurfaceVariant),
        .outline = mix(a.outline, b.outline),
        .outlineVariant = mix(a.outlineVariant, b.outlineVariant),
        .shadow = mix(a.shadow, b.shadow),
    };
    out.pageBackground = mix(from.pageBackground, to.pageBackground);
    out.iconColor = mix(from.iconColor, to.iconColor);
    out.dividerColor = mix(from.dividerColor, to.dividerColor);
    out.hoverColor = mix(from.hoverColor, to.hoverColor);
    out.highlightColor = mix(from.highlightColor, to.highlightColor);
    out.focusColor = mix(from.focusColor, to.focusColor);
    out.dialog = surface(from.dialog, to.dialog);
    out.card = surface(from.card, to.card);
    out.raisedButton.fill = mix(from.raisedButton.fill, to.raisedButton.fill);
    out.raisedButton.foreground = mix(from.raisedButton.foreground, to.raisedButton.foreground);
    out.raisedButton.shape = outline(from.raisedButton.shape, to.raisedButton.shape);
    out.iconButtonForeground = mix(from.iconButtonForeground, to.iconButtonForeground);
    out.textField.fill = mix(from.textField.fill, to.textField.fill);
    out.textField.label = mix(from.textField.label, to.textField.label);
    out.textField.hint = mix(from.textField.hint, to.textField.hint);
    out.textField.enabledBorder = outline(from.textField.enabledBorder, to.textField.enabledBorder);
    out.textField.focusedBorder = outline(from.textField.focusedBorder, to.textField.focusedBorder);
    out.message = {.background = mix(from.message.background, to.message.background),
                   .text = mix(from.message.text, to.message.text)};
    out.progressColor = mix(from.progressColor, to.progressColor);
    out.scrollBar.thumb = mix(from.scrollBar.thumb, to.scrollBar.thumb);
    out.outlinedButton = outline(from.outlinedButton, to.outlinedButton);
    out.focusOutline = outline(from.focusOutline, to.focusOutline);
    return out;
}

const KestrovaTheme &KestrovaTheme::current()
{
    // A theme that was never installed is created here as the normal, not high-contrast, form.
    // This path does not call install(), so no application palette or font is set.
    auto &theme = installedTheme();
    if (!theme)
        theme = create(false);
    return *theme;
}

void KestrovaTheme::install(const KestrovaTheme &theme)
{
    installedTheme() = theme;
    // The palette and font are applied only when a widget application exists. Without one, only
    // the stored theme changes.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QApplication::setPalette(theme.palette());
        // Starts from the application's current font, so its size and other settings are kept and
        // only the families change.
        QFont font = QApplication::font();
        font.setFamilies(theme.fontFamilies);
        QApplication::setFont(font);
    }
}

QFont KestrovaTheme::font(double pixelSize, QFont::Weight weight, bool italic) const
{
    QFont font;
    font.setFamilies(fontFamilies);
    // The size is multiplied by the text scale, rounded, and kept at least 1. For example, 14 px
    // at a text scale of 1.3 gives 18.2, which becomes 18.
    font.setPixelSize(std::max(1, int(std::lround(pixelSize * textScale))));
    font.setWeight(weight);
    font.setItalic(italic);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QPalette KestrovaTheme::palette() const
{
    // Maps theme roles onto palette roles. Fields draw their fill as Base, buttons use the
    // raised-button colours, and both the highlight and links use the primary colour.
    QPalette p;
    const QColor text = colorScheme.onSurface;
    p.setColor(QPalette::Window, pageBackground);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, textField.fill);
    p.setColor(QPalette::AlternateBase, colorScheme.surface);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, textField.hint);
    p.setColor(QPalette::Button, raisedButton.fill);
    p.setColor(QPalette::ButtonText, raisedButton.foreground);
    p.setColor(QPalette::BrightText, colorScheme.error);
    p.setColor(QPalette::Highlight, colorScheme.primary);
    p.setColor(QPalette::HighlightedText, colorScheme.onPrimary);
    p.setColor(QPalette::ToolTipBase, dialog.color);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Link, colorScheme.primary);
    p.setColor(QPalette::Light, colorScheme.surface);
    p.setColor(QPalette::Midlight, colorScheme.surface);
    p.setColor(QPalette::Mid, dividerColor);
    p.setColor(QPalette::Dark, colorScheme.outlineVariant);
    p.setColor(QPalette::Shadow, colorScheme.shadow);
    return p;
}

QString KestrovaTheme::styleSheet(double scale) const
{
    const auto &field = textField;
    const auto &button = raisedButton;
    // Every length is passed through px with `scale`; at scale 1.5, for example, field padding
    // becomes "12.00px 18.00px". The first arg call fills markers %1 to %9, and the following
    // single arg fills the lowest marker left, %10.
    return QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit { background: %1; color: %2; border: %3 solid %4;"
                          " border-radius: %5; padding: %6 %7; selection-background-color: %8; }\n"
                          "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border: %9 solid %10; }\n")
               .arg(cssColor(field.fill), cssColor(colorScheme.onSurface), px(field.enabledBorder.width, scale),
                    cssColor(field.enabledBorder.color), px(field.enabledBorder.radius, scale), px(8, scale),
                    px(12, scale), cssColor(highlightColor), px(field.focusedBorder.width, scale))
               .arg(cssColor(field.focusedBorder.color)) +
           QStringLiteral("QPushButton { background: %1; color: %2; border: %3 solid %4; border-radius: %5;"
                          " padding: %6 %7; }\n"
                          "QPushButton:hover { background: %8; }\n")
               .arg(cssColor(button.fill), cssColor(button.foreground), px(button.shape.width, scale),
                    cssColor(button.shape.color), px(button.shape.radius, scale), px(8, scale), px(16, scale),
                    cssColor(button.fill.lighter(115))) +
           QStringLiteral("QScrollBar:vertical { background: transparent; width: %1; }\n"
                          "QScrollBar:horizontal { background: transparent; height: %1; }\n"
                          "QScrollBar::handle { background: %2; border-radius: %3; min-height: %4; min-width: %4; }\n"
                          "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n")
               .arg(px(8, scale), cssColor(scrollBar.thumb), px(std::min(scrollBar.thumbRadius, 4.0), scale),
                    px(24, scale)) +
           QStringLiteral("QToolTip { background: %1; color: %2; border: %3 solid %4; }\n")
               .arg(cssColor(dialog.color), cssColor(colorScheme.onSurface), px(dialog.shape.width, scale),
                    cssColor(dialog.shape.color));
}

KestrovaPanelDecoration::KestrovaPanelDecoration(std::optional<QColor> color, std::optional<KestrovaBorder> border,
                                                 std::optional<KestrovaCornerRadius> borderRadius,
                                                 std::vector<KestrovaShadow> boxShadow)
    : m_color(std::move(color)), m_border(std::move(border)), m_borderRadius(std::move(borderRadius)),
      m_boxShadow(std::move(boxShadow))
{
}

QLinearGradient KestrovaPanelDecoration::sheen(const QRectF &box)
{
    // A diagonal gradient from the box's top-left to its bottom-right corner.
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, kestrovaColor(KestrovaColors::sheenStart));
    gradient.setColorAt(1, kestrovaColor(KestrovaColors::sheenEnd));
    return gradient;
}

namespace {

// Blur sigma of a shadow's blur radius (the usual conversion for box shadows).
double shadowSigma(double blurRadius)
{
    // 0.57735 is close to 1/√3. A blur radius of 12, for example, gives a sigma of about 7.43, and
    // zero or negative radii give 0.
    return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0;
}

void paintShadow(QPainter &painter, const QRectF &box, const KestrovaCornerRadius &radius, const KestrovaShadow &shadow)
{
    // The shadow box is moved by the offset and grown by the spread on every side. A negative
    // spread shrinks it and may leave it empty.
    const QRectF shape =
        box.translated(shadow.offset)
            .adjusted(-shadow.spreadRadius, -shadow.spreadRadius, shadow.spreadRadius, shadow.spreadRadius);
    if (shape.isEmpty() || shadow.color.alpha() == 0)
        return;
    // Corners grow by the spread only when they are already rounded, so square corners stay
    // square. Grown radii never go below zero.
    const auto grow = [&](double r) { return r > 0 ? std::max(0.0, r + shadow.spreadRadius) : 0.0; };
    const KestrovaCornerRadius shapeRadius{grow(radius.topLeft), grow(radius.topRight), grow(radius.bottomRight),
                                           grow(radius.bottomLeft)};
    const double sigma = shadowSigma(shadow.blurRadius);
    // With no blur, the shape is filled directly and nothing is cached.
    if (sigma <= 0) {
        painter.fillPath(roundedBoxPath(shape, shapeRadius), shadow.color);
        return;
    }
    // The scale has a floor of 0.01, so the layer's pixel size stays positive.
    const double scale = std::max(0.01, paintScale(painter));
    // The layer reaches three sigmas past the shape on each side. A sigma of 7.43, for example,
    // gives a margin of about 22.3 units.
    const double margin = 3 * sigma;
    // The key holds the size but not the position. Equal shadows at different places therefore
    // share one cached layer.
    const QString key = QStringLiteral("vk-shadow:%1:%2:%3:%4:%5:%6:%7:%8:%9")
                            .arg(shape.width())
                            .arg(shape.height())
                            .arg(shapeRadius.topLeft)
                            .arg(shapeRadius.topRight)
                            .arg(shapeRadius.bottomRight)
                            .arg(shapeRadius.bottomLeft)
                            .arg(sigma)
                            .arg(scale)
                            .arg(shadow.color.rgba());
    const QPixmap pixmap = cachedBlurredLayer(
        key, QSizeF(shape.width() + 2 * margin, shape.height() + 2 * margin), scale, sigma, [&](QPainter &p) {
            p.setRenderHint(QPainter::Antialiasing);
            p.fillPath(roundedBoxPath(QRectF(QPointF(margin, margin), shape.size()), shapeRadius), shadow.color);
        });
    // The layer is placed one margin above and to the left of the shape. Its pixels are drawn back
    // at their logical size, so the device scale cancels out.
    painter.drawPixmap(QRectF(shape.topLeft() - QPointF(margin, margin),
                              QSizeF(shape.width() + 2 * margin, shape.height() + 2 * margin)),
                       pixmap, QRectF(pixmap.rect()));
}

} // namespace

void KestrovaPanelDecoration::paint(QPainter &painter, const QRectF &box) const
{
    if (box.isEmpty())
        return;
    // With no radius set, the box has square corners.
    const KestrovaCornerRadius radius = m_borderRadius.value_or(KestrovaCornerRadius{});
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Shadows are painted first, so the panel fill covers their inner part.
    for (const auto &shadow : m_boxShadow)
        paintShadow(painter, box, radius, shadow);

    const QPainterPath outer = roundedBoxPath(box, radius);
    painter.save();
    // The fill is always the sheen gradient. The optional colour only scales its opacity by its
    // alpha. The inner save and restore keep that opacity from reaching the border.
    if (m_color)
        painter.setOpacity(painter.opacity() * m_color->alphaF());
    painter.fillPath(outer, sheen(box));
    painter.restore();

    // A border is drawn only when it has a positive width and some alpha.
    if (m_border && m_border->width > 0 && m_border->color.alpha() > 0) {
        const double w = m_border->width;
        const auto shrink = [&](double r) { return std::max(0.0, r - w); };
        const QRectF innerBox = box.adjusted(w, w, -w, -w);
        QPainterPath ring = outer;
        // The ring is the box minus a box inset by the width, with each radius shrunk by the same
        // width. When the inset box is empty, the whole shape is filled in the border colour.
        if (!innerBox.isEmpty())
            ring = outer.subtracted(roundedBoxPath(innerBox, {shrink(radius.topLeft), shrink(radius.topRight),
                                                              shrink(radius.bottomRight), shrink(radius.bottomLeft)}));
        painter.fillPath(ring, m_border->color);
    }
    painter.restore();
}

QImage KestrovaBackdropDecoration::render(QSizeF size, double scale)
{
    // The pixel size is rounded up and kept at least 1 in each direction.
    const QSize pixels(std::max(1, int(std::ceil(size.width() * scale))),
                       std::max(1, int(std::ceil(size.height() * scale))));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const double w = size.width();
    const double h = size.height();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    const QRectF box(0, 0, w, h);

    // A diagonal gradient that runs from the background colour to a deep blue at 55 % and back.
    QLinearGradient base(box.topLeft(), box.bottomRight());
    base.setColorAt(0, kestrovaColor(KestrovaColors::background));
    base.setColorAt(0.55, kestrovaColor(KestrovaColors::backdropDeepBlue));
    base.setColorAt(1, kestrovaColor(KestrovaColors::background));
    p.fillRect(box, base);

    // Alignment (0.65, 1.2): right of the middle, below the bottom edge.
    const QPointF glowCentre(w / 2 + 0.65 * w / 2, h / 2 + 1.2 * h / 2);
    QRadialGradient glow(glowCentre, 1.1 * std::min(w, h));
    glow.setColorAt(0, kestrovaColor(KestrovaColors::glowBlue, 0.18));
    glow.setColorAt(1, Qt::transparent);
    p.fillRect(box, glow);

    QPen gridPen(kestrovaColor(KestrovaColors::accent, 0.055), 0.7);
    p.setPen(gridPen);
    const QPointF vanishing(0.55 * w, 0.76 * h);
    // Thirteen lines from the vanishing point to the bottom edge. Their ends run from −0.5 w to
    // 1.5 w in steps of w / 6, so several of them leave the box at its sides.
    for (int i = 0; i <= 12; ++i)
        p.drawLine(vanishing, QPointF((i / 6.0 - 0.5) * w, h));
    for (double y : {0.80, 0.86, 0.94})
        p.drawLine(QPointF(0, y * h), QPointF(w, y * h));

    QPainterPath curve(QPointF(-0.05 * w, 0.95 * h));
    curve.cubicTo(QPointF(0.3 * w, 0.68 * h), QPointF(0.62 * w, 1.12 * h), QPointF(1.08 * w, 0.80 * h));

    // The wide stroke glows: drawn on its own layer, blurred, then laid over.
    // The layer covers only the band the blurred stroke can reach (the blur
    // spreads about three sigmas), not the whole page: the first paint of
    // every start waits for it.
    constexpr double glowWidth = 7;
    constexpr double glowSigma = 10;
    // Half the stroke plus four sigmas: 3.5 + 40 = 43.5 units around the curve's bounding box. The
    // band is converted to device pixels and clipped to the image.
    const double reach = glowWidth / 2 + 4 * glowSigma;
    const QRect band = QRectF(curve.boundingRect().adjusted(-reach, -reach, reach, reach).topLeft() * scale,
                              curve.boundingRect().adjusted(-reach, -reach, reach, reach).bottomRight() * scale)
                           .toAlignedRect()
                           .intersected(QRect(QPoint(0, 0), pixels));
    if (!band.isEmpty()) {
        QImage glowLayer(band.size(), QImage::Format_ARGB32_Premultiplied);
        glowLayer.fill(Qt::transparent);
        {
            QPainter g(&glowLayer);
            g.setRenderHint(QPainter::Antialiasing);
            // The translation is applied after the scale, so a canvas point p lands at p × scale −
            // band origin. The band's corner therefore becomes the layer's origin.
            g.translate(-band.topLeft());
            g.scale(scale, scale);
            g.setPen(QPen(kestrovaColor(KestrovaColors::glowBlue, 0.32), glowWidth, Qt::SolidLine, Qt::FlatCap));
            g.drawPath(curve);
        }
        // The blur works in pixels, so the sigma is scaled as well: 10 units at scale 2 is a sigma
        // of 20.
        blurImage(glowLayer, glowSigma * scale);
        p.save();
        // The band is already in image pixels, so the unit transform is dropped before it is laid
        // over.
        p.resetTransform();
        p.drawImage(band.topLeft(), glowLayer);
        p.restore();
    }

    // A thin, sharper line along the same curve, drawn on top of its glow.
    p.setPen(QPen(kestrovaColor(KestrovaColors::accent, 0.45), 1, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(curve);
    return image;
}

void KestrovaBackdropDecoration::paint(QPainter &painter, const QRectF &box) const
{
    if (box.isEmpty())
        return;
    const double scale = std::max(0.01, paintScale(painter));
    // Its own slot, not QPixmapCache: a full-window backdrop on a high-DPI
    // screen (2880 x 1620 is 18 MB) is larger than that cache's whole limit
    // and would be blurred again on every paint. Every page shares the size.
    struct Slot {
        QSizeF size;
        double scale = 0;
        QImage image; // an image, so it may outlive the application at exit
    };
    // One slot shared by every caller. A different size or scale renders the backdrop again and
    // replaces it.
    static Slot last;
    if (last.image.isNull() || last.size != box.size() || last.scale != scale)
        last = Slot{box.size(), scale, render(box.size(), scale)};
    const QImage &pixmap = last.image;
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    // The source rectangle is box size × scale. Because render rounded up, this fits inside the
    // image and leaves out any extra last pixel.
    painter.drawImage(box, pixmap, QRectF(0, 0, box.width() * scale, box.height() * scale));
    painter.restore();
}

double paintScale(const QPainter &painter)
{
    // Logical to device pixels, the device pixel ratio included (counted once).
    const QTransform t = painter.deviceTransform();
    // The length of the transformed x unit vector, so rotation does not change the result. For
    // example, a device ratio of 1.5 under a 0.92 page scale gives 1.38.
    return std::hypot(t.m11(), t.m12());
}

QPixmap cachedBlurredLayer(const QString &key, QSizeF size, double scale, double sigma,
                           const std::function<void(QPainter &)> &draw)
{
    QPixmap pixmap;
    // On a cache hit the stored pixmap is returned without drawing anything.
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    const QSize pixels(std::max(1, int(std::ceil(size.width() * scale))),
                       std::max(1, int(std::ceil(size.height() * scale))));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        // `draw` receives a painter already scaled, so it paints in logical units. The blur sigma
        // is converted to pixels to match.
        p.scale(scale, scale);
        draw(p);
    }
    blurImage(image, sigma * scale);
    pixmap = QPixmap::fromImage(std::move(image));
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

void blurImage(QImage &image, double sigma)
{
    // Sigmas below 0.5 and null images are left unchanged.
    if (sigma < 0.5 || image.isNull())
        return;
    // The box passes read each pixel as premultiplied QRgb, so other formats are converted first.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Each of the three radii runs a full horizontal pass and then a full vertical pass.
    for (int radius : boxRadiiForSigma(sigma)) {
        boxPass(image, radius, false);
        boxPass(image, radius, true);
    }
}

QPainterPath roundedBoxPath(const QRectF &box, const KestrovaCornerRadius &radius)
{
    QPainterPath path;
    if (radius.isZero()) {
        path.addRect(box);
        return path;
    }
    // Radii larger than half a side are scaled down together, as boxes do.
    double factor = 1.0;
    // Only positive sums larger than the side shrink the factor, so there is never a division by
    // zero. For example, a width of 100 with top radii 60 and 60 gives a factor of 100 / 120, and
    // every corner is then scaled by 0.833.
    const auto limit = [&](double a, double b, double side) {
        if (a + b > side && a + b > 0)
            factor = std::min(factor, side / (a + b));
    };
    limit(radius.topLeft, radius.topRight, box.width());
    limit(radius.bottomLeft, radius.bottomRight, box.width());
    limit(radius.topLeft, radius.bottomLeft, box.height());
    limit(radius.topRight, radius.bottomRight, box.height());
    const double tl = std::max(0.0, radius.topLeft * factor);
    const double tr = std::max(0.0, radius.topRight * factor);
    const double br = std::max(0.0, radius.bottomRight * factor);
    const double bl = std::max(0.0, radius.bottomLeft * factor);
    const double l = box.left(), t = box.top(), r = box.right(), b = box.bottom();
    // The outline runs clockwise from the end of the top-left curve. Each arc sweeps −90°, which
    // is clockwise in Qt's angles (0 at three o'clock, counter-clockwise positive).
    path.moveTo(l + tl, t);
    path.lineTo(r - tr, t);
    if (tr > 0)
        path.arcTo(QRectF(r - 2 * tr, t, 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r, b - br);
    if (br > 0)
        path.arcTo(QRectF(r - 2 * br, b - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(l + bl, b);
    if (bl > 0)
        path.arcTo(QRectF(l, b - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(l, t + tl);
    if (tl > 0)
        path.arcTo(QRectF(l, t, 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

void paintSwitch(QPainter &painter, const QRectF &track, bool on, Qt::LayoutDirection direction)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // On takes the theme's primary (white in high contrast); off stays dark,
    // so its light knob shows in either theme.
    const KestrovaColorScheme &scheme = KestrovaTheme::current().colorScheme;
    painter.setBrush(on ? scheme.primary : kestrovaColor(KestrovaColors::outline));
    // The track is a pill whose ends are half its height.
    const double radius = track.height() / 2;
    painter.drawRoundedRect(track, radius, radius);
    // The knob is inset by at least 2 units, or 14 % of the height if that is more. A 24-unit
    // track, for example, gives an inset of 3.36 and a knob of 17.28.
    const double inset = std::max(2.0, track.height() * 0.14);
    const double knob = track.height() - 2 * inset;
    // The knob sits on the right when the switch is on in left-to-right layouts, and the sides
    // swap for right-to-left layouts.
    const bool atRight = on != (direction == Qt::RightToLeft);
    const QRectF knobRect(atRight ? track.right() - inset - knob : track.left() + inset, track.top() + inset, knob,
                          knob);
    painter.setBrush(on ? scheme.onPrimary : kestrovaColor(KestrovaColors::text));
    painter.drawEllipse(knobRect);
    painter.restore();
}

} // namespace vk
