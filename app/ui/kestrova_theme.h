#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPalette>
#include <QPointF>
#include <QRectF>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace vk {

// The fixed colours of the interface (ARGB). Screens name these roles rather
// than spelling the numbers again.
struct KestrovaColors {
    static constexpr QRgb accent = 0xFF53E5FF;
    static constexpr QRgb background = 0xFF030912;
    static constexpr QRgb surface = 0xFF0B1A2B;
    static constexpr QRgb panel = 0xFF10283D;
    static constexpr QRgb text = 0xFFEDF8FF;
    static constexpr QRgb secondary = 0xFF65E6BE;
    static constexpr QRgb tertiary = 0xFF998BFF;
    static constexpr QRgb error = 0xFFFF7B96;
    static constexpr QRgb outline = 0xFF24485D;
    static constexpr QRgb raisedFill = 0xFF14516C; // also the word mark's shadow
    static constexpr QRgb fieldFill = 0xFF081522;
    static constexpr QRgb fieldLabel = 0xFFA0BCCD;
    static constexpr QRgb backdropDeepBlue = 0xFF082136;
    static constexpr QRgb glowBlue = 0xFF378CFF;
    static constexpr QRgb sheenStart = 0x302CC8E5;
    static constexpr QRgb sheenEnd = 0x06000000;
    static constexpr QRgb white = 0xFFFFFFFF;
};

// An ARGB value as a colour, optionally at a fraction of its opacity.
QColor kestrovaColor(QRgb argb, double opacity = 1.0);

struct KestrovaColorScheme {
    QColor primary;
    QColor onPrimary;
    QColor secondary;
    QColor onSecondary;
    QColor tertiary;
    QColor onTertiary;
    QColor error;
    QColor onError;
    QColor surface;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor outline;
    QColor outlineVariant;
    QColor shadow;
    bool operator==(const KestrovaColorScheme &) const = default;
};

// A rounded outline: text-field borders, dialog and card frames.
struct KestrovaOutline {
    double radius = 12;
    double width = 1;
    QColor color;
    double gap = 4; // space left in the border around a floating label
    bool operator==(const KestrovaOutline &) const = default;
};

struct KestrovaSurfaceStyle {
    QColor color;
    bool surfaceTint = false;
    KestrovaOutline shape;
    bool operator==(const KestrovaSurfaceStyle &) const = default;
};

struct KestrovaButtonStyle {
    QColor fill;
    QColor foreground;
    KestrovaOutline shape;
    double elevation = 0;
    bool operator==(const KestrovaButtonStyle &) const = default;
};

struct KestrovaTextFieldStyle {
    QColor fill;
    QColor label;
    QColor hint;
    bool floatingLabelAuto = true;
    bool labelAlignedStart = true;
    bool dense = false;
    bool collapsed = false;
    KestrovaOutline enabledBorder;
    KestrovaOutline focusedBorder;
    bool operator==(const KestrovaTextFieldStyle &) const = default;
};

struct KestrovaMessageStyle {
    QColor background;
    QColor text;
    bool operator==(const KestrovaMessageStyle &) const = default;
};

struct KestrovaScrollBarStyle {
    QColor thumb;
    double thumbRadius = 8;
    bool operator==(const KestrovaScrollBarStyle &) const = default;
};

// The app's one dark theme. A plain value: the root makes it on every rebuild
// and may replace single fields (the focus colour) before installing it.
struct KestrovaTheme {
    static KestrovaTheme create(bool highContrast);

    // The theme screens paint with; create(false) until one is installed.
    static const KestrovaTheme &current();
    // Makes `theme` current and gives the application its palette and font.
    static void install(const KestrovaTheme &theme);

    bool dark = true;
    KestrovaColorScheme colorScheme;
    QColor pageBackground;
    QStringList fontFamilies; // first available wins
    QColor iconColor;
    QColor dividerColor;
    QColor hoverColor;
    QColor highlightColor;
    QColor focusColor;
    KestrovaSurfaceStyle dialog;
    KestrovaSurfaceStyle card;
    KestrovaButtonStyle raisedButton;
    QColor iconButtonForeground;
    KestrovaTextFieldStyle textField;
    KestrovaMessageStyle message; // transient messages at the bottom of a page
    QColor progressColor;
    KestrovaScrollBarStyle scrollBar;
    // The border of every outlined button (the root widens it for larger focus).
    KestrovaOutline outlinedButton;
    // The outline of the focused row, card, tile, key or button (the root
    // doubles it for larger focus). Outlines drawn in the accent keep their
    // colour and take the width from here.
    KestrovaOutline focusOutline;
    // A focus outline `base` units wide at the standard width.
    double focusWidth(double base = 2) const { return base * focusOutline.width / 2; }
    // The accessibility text size: every font of the theme is this much larger.
    double textScale = 1.0;

    bool operator==(const KestrovaTheme &) const = default;

    // `from` at t = 0, `to` at t = 1: colours and lengths blend linearly,
    // everything else is `to`'s (theme changes animate through this).
    static KestrovaTheme blend(const KestrovaTheme &from, const KestrovaTheme &to, double t);

    // The theme's font at a pixel size (canvas units times the canvas scale),
    // times the text scale.
    QFont font(double pixelSize, QFont::Weight weight = QFont::Normal, bool italic = false) const;
    QPalette palette() const;
    // Style rules for the stock widgets (text fields, buttons, scroll bars),
    // lengths multiplied by `scale` so they match a scaled canvas.
    QString styleSheet(double scale = 1.0) const;
};

struct KestrovaBorder {
    QColor color;
    double width = 1;
};

struct KestrovaCornerRadius {
    double topLeft = 0;
    double topRight = 0;
    double bottomRight = 0;
    double bottomLeft = 0;
    static KestrovaCornerRadius all(double radius) { return {radius, radius, radius, radius}; }
    bool isZero() const { return topLeft <= 0 && topRight <= 0 && bottomRight <= 0 && bottomLeft <= 0; }
};

struct KestrovaShadow {
    QColor color;
    QPointF offset;
    double blurRadius = 0;
    double spreadRadius = 0;
};

// The box of every panel and card: always the panel sheen, which takes the
// place of the fill colour (a fill colour only lends its opacity), with an
// optional border over it and shadows outside.
class KestrovaPanelDecoration {
public:
    explicit KestrovaPanelDecoration(std::optional<QColor> color = std::nullopt,
                                     std::optional<KestrovaBorder> border = std::nullopt,
                                     std::optional<KestrovaCornerRadius> borderRadius = std::nullopt,
                                     std::vector<KestrovaShadow> boxShadow = {});

    const std::optional<QColor> &color() const { return m_color; }
    const std::optional<KestrovaBorder> &border() const { return m_border; }
    const std::optional<KestrovaCornerRadius> &borderRadius() const { return m_borderRadius; }
    const std::vector<KestrovaShadow> &boxShadow() const { return m_boxShadow; }

    // The sheen gradient over a box: top-left to bottom-right.
    static QLinearGradient sheen(const QRectF &box);

    void paint(QPainter &painter, const QRectF &box) const;

private:
    std::optional<QColor> m_color;
    std::optional<KestrovaBorder> m_border;
    std::optional<KestrovaCornerRadius> m_borderRadius;
    std::vector<KestrovaShadow> m_boxShadow;
};

// The common full-screen background. The picture depends only on the box's
// size, so it is rendered once per size and kept.
class KestrovaBackdropDecoration {
public:
    constexpr KestrovaBackdropDecoration() = default;
    void paint(QPainter &painter, const QRectF &box) const;
    // Renders the picture at `size` logical units, `scale` device pixels per unit.
    static QImage render(QSizeF size, double scale);
};

// Painting helpers shared by the shell's painters.

// Device pixels per logical unit of a painter (world scale times the device ratio).
double paintScale(const QPainter &painter);
// Gaussian blur of a premultiplied ARGB image in place (sigma in pixels).
void blurImage(QImage &image, double sigma);
// A transparent layer of `size` units at `scale` device pixels per unit, drawn
// by `draw` through a painter already scaled to units, blurred by `sigma`
// units and kept in the pixmap cache under `key`.
QPixmap cachedBlurredLayer(const QString &key, QSizeF size, double scale, double sigma,
                           const std::function<void(QPainter &)> &draw);
// The app's one switch, filling `track`: the knob sits at the end edge when
// on, which is the left in right to left reading, so every page mirrors alike.
void paintSwitch(QPainter &painter, const QRectF &track, bool on, Qt::LayoutDirection direction);
// A rounded-rectangle path with a radius per corner.
QPainterPath roundedBoxPath(const QRectF &box, const KestrovaCornerRadius &radius);

} // namespace vk
