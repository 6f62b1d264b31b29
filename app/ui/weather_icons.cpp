/*
 * Draws a fixed set of line-art weather pictures with QPainter on a 24-unit grid, which paint
 * scales to the largest centred square of the target rectangle. Shapes come from helper paths: a
 * three-lobed cloud traced through circle crossings, a crescent cut from two discs, a sun with
 * eight rays; where something sits behind a cloud, its covered part is clipped away first. image
 * renders the same drawing into a transparent image sized for a device pixel ratio, and name gives
 * each icon a fixed string.
 */
#include "ui/weather_icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace vk {

namespace {

// Every picture is drawn on a 24 x 24 grid and scaled to its square.
constexpr qreal kGrid = 24.0;
// Pen width in grid units, so it scales with the icon.
constexpr qreal kStroke = 1.8;

// The upper of the two points where two circles cross.
QPointF upperCrossing(QPointF c1, qreal r1, QPointF c2, qreal r2)
{
    const QPointF delta = c2 - c1;
    const qreal d = std::hypot(delta.x(), delta.y());
    // a is the distance from c1 along the line of centres to the chord through both crossings; h
    // is half that chord's length.
    const qreal a = (r1 * r1 - r2 * r2 + d * d) / (2 * d);
    // Clamped at zero so circles that barely miss give one point instead of NaN.
    const qreal h = std::sqrt(std::max<qreal>(0, r1 * r1 - a * a));
    const QPointF base = c1 + delta * (a / d);
    const QPointF perp(-delta.y() / d, delta.x() / d);
    const QPointF p = base + perp * h;
    const QPointF q = base - perp * h;
    // Smaller y is higher on screen, since Qt's y axis points down.
    return p.y() < q.y() ? p : q;
}

// Angle of a point on a circle as QPainterPath::arcTo counts it.
qreal angleOn(QPointF centre, QPointF point)
{
    // y is negated because arcTo counts angles counterclockwise with y up: a point straight above
    // the centre gives 90.
    return std::atan2(-(point.y() - centre.y()), point.x() - centre.x()) * 180.0 / std::numbers::pi;
}

void arcAlong(QPainterPath &path, QPointF centre, qreal radius, qreal from, qreal to)
{
    // The sweep is brought into (-360, 0), so each arc runs clockwise on screen: from -90 to 120
    // gives 210, then -150.
    qreal sweep = to - from;
    while (sweep >= 0)
        sweep -= 360.0;
    while (sweep <= -360.0)
        sweep += 360.0;
    // arcTo joins the current point to the arc's start with a line, so each arc starts at the
    // crossing where the previous one ended.
    path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), from, sweep);
}

// Three lobes over a flat base, traced clockwise as real arcs.
QPainterPath cloudPath(qreal dx = 0, qreal dy = 0, qreal scale = 1.0)
{
    // dx and dy shift the cloud and scale sizes everything, radii included.
    const auto at = [&](qreal x, qreal y) { return QPointF(dx + x * scale, dy + y * scale); };
    const QPointF left = at(7.0, 14.8);
    const qreal leftR = 4.7 * scale;
    const QPointF top = at(12.8, 10.6);
    const qreal topR = 5.8 * scale;
    const QPointF right = at(17.6, 15.4);
    const qreal rightR = 4.1 * scale;
    const QPointF leftTop = upperCrossing(left, leftR, top, topR);
    const QPointF topRight = upperCrossing(top, topR, right, rightR);

    QPainterPath path;
    // Starts at the bottom of the left lobe, angle -90.
    path.moveTo(left.x(), left.y() + leftR);
    arcAlong(path, left, leftR, -90.0, angleOn(left, leftTop));
    arcAlong(path, top, topR, angleOn(top, leftTop), angleOn(top, topRight));
    arcAlong(path, right, rightR, angleOn(right, topRight), -90.0);
    // At scale 1 both lobes reach y 19.5, so this base line back to the start is flat.
    path.lineTo(right.x(), left.y() + leftR);
    path.closeSubpath();
    return path;
}

QPainterPath crescentPath(QPointF centre, qreal radius)
{
    QPainterPath disc;
    disc.addEllipse(centre, radius, radius);
    QPainterPath bite;
    // The bite is shifted up and right and slightly smaller, leaving the crescent on the lower
    // left.
    bite.addEllipse(centre + QPointF(radius * 0.55, -radius * 0.45), radius * 0.82, radius * 0.82);
    return disc.subtracted(bite).simplified();
}

void drawSun(QPainter &p, QPointF centre, qreal radius, qreal rayFrom, qreal rayTo)
{
    p.drawEllipse(centre, radius, radius);
    for (int i = 0; i < 8; ++i) {
        // Eight rays 45 degrees apart, from rayFrom to rayTo, leaving a gap outside the disc.
        const qreal a = i * std::numbers::pi / 4.0;
        const QPointF dir(std::cos(a), std::sin(a));
        p.drawLine(centre + dir * rayFrom, centre + dir * rayTo);
    }
}

// Draws what lies behind a cloud with the cloud's area cut away.
template <typename Draw>
void behindCloud(QPainter &p, const QPainterPath &cloud, Draw draw)
{
    QPainterPath everything;
    // A rectangle a little larger than the grid covers everything that can be drawn.
    everything.addRect(QRectF(-2, -2, kGrid + 4, kGrid + 4));
    QPainterPathStroker stroker;
    // The cut adds a band about 2 units wide on each side of the outline, wider than the pen's
    // half width of 0.9, so the hidden drawing stops short of the cloud's stroke.
    stroker.setWidth(kStroke * 2.2);
    const QPainterPath cut = cloud.united(stroker.createStroke(cloud));
    p.save();
    // Intersecting keeps any clip the caller already set.
    p.setClipPath(everything.subtracted(cut), Qt::IntersectClip);
    draw();
    p.restore();
}

void drawBolt(QPainter &p)
{
    QPainterPath bolt;
    bolt.moveTo(13.2, 13.5);
    bolt.lineTo(9.8, 18.2);
    bolt.lineTo(12.6, 18.2);
    bolt.lineTo(10.8, 22.5);
    bolt.lineTo(15.2, 16.8);
    bolt.lineTo(12.4, 16.8);
    bolt.closeSubpath();
    p.drawPath(bolt);
}

void drawUmbrella(QPainter &p)
{
    QPainterPath canopy;
    canopy.moveTo(2.5, 12.5);
    canopy.arcTo(QRectF(2.5, 3.0, 19.0, 19.0), 180.0, -180.0);
    // Scalloped rim: three small arches back to the left.
    const qreal w = 19.0 / 3.0;
    for (int i = 0; i < 3; ++i) {
        const qreal right = 21.5 - i * w;
        // Each arch spans a third of the canopy, working from x 21.5 back to 2.5.
        canopy.arcTo(QRectF(right - w, 10.9, w, 3.2), 0.0, 180.0);
    }
    canopy.closeSubpath();
    p.drawPath(canopy);
    QPainterPath handle;
    handle.moveTo(12.0, 12.6);
    handle.lineTo(12.0, 19.2);
    // The hook curls to the left below the shaft.
    handle.arcTo(QRectF(7.6, 17.0, 4.4, 4.4), 0.0, -180.0);
    p.drawPath(handle);
    p.drawLine(QPointF(12.0, 2.0), QPointF(12.0, 3.0));
}

void drawSnowflake(QPainter &p)
{
    const QPointF c(12, 12);
    for (int i = 0; i < 6; ++i) {
        // Starting at -90 degrees puts the first arm straight up.
        const qreal a = i * std::numbers::pi / 3.0 - std::numbers::pi / 2.0;
        const QPointF dir(std::cos(a), std::sin(a));
        const QPointF tip = c + dir * 9.5;
        p.drawLine(c, tip);
        // A small V on each arm.
        const QPointF mid = c + dir * 6.2;
        for (const qreal side : {-1.0, 1.0}) {
            // Each branch leaves the arm at 45 degrees and is 2.8 long.
            const qreal b = a + side * std::numbers::pi / 4.0;
            p.drawLine(mid, mid + QPointF(std::cos(b), std::sin(b)) * 2.8);
        }
    }
}

void drawDots(QPainter &p, const QColor &color)
{
    p.save();
    // Dots are filled in the given colour without an outline; save and restore bring the pen back.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const QPointF dots[] = {{6, 5},  {12, 5},  {18, 5},  {9, 9.5},  {15, 9.5},
                            {6, 14}, {12, 14}, {18, 14}, {9, 18.5}, {15, 18.5}};
    for (const QPointF &d : dots)
        p.drawEllipse(d, 1.55, 1.55);
    p.restore();
}

void drawFog(QPainter &p)
{
    // A smaller cloud, raised, over two offset lines for the mist.
    const QPainterPath cloud = cloudPath(2.4, -3.4, 0.8);
    p.drawPath(cloud);
    p.drawLine(QPointF(3.0, 17.6), QPointF(17.0, 17.6));
    p.drawLine(QPointF(6.5, 21.2), QPointF(21.0, 21.2));
}

} // namespace

void WeatherIcons::paint(QPainter &painter, const QRectF &rect, WeatherIcon icon, const QColor &color)
{
    // A zero or negative width or height draws nothing.
    const qreal side = std::min(rect.width(), rect.height());
    if (side <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A 48 x 32 rect gives side 32, an 8-unit inset from the left and a scale of 32/24.
    painter.translate(rect.center().x() - side / 2.0, rect.center().y() - side / 2.0);
    painter.scale(side / kGrid, side / kGrid);
    QPen pen(color, kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    switch (icon) {
    case WeatherIcon::cloud:
        painter.drawPath(cloudPath(0, 0.5));
        break;
    case WeatherIcon::partlyCloudy: {
        const QPainterPath cloud = cloudPath(1.6, 2.6, 0.88);
        behindCloud(painter, cloud, [&] { drawSun(painter, QPointF(8.5, 8.0), 3.6, 5.6, 7.4); });
        painter.drawPath(cloud);
        break;
    }
    case WeatherIcon::sun:
        drawSun(painter, QPointF(12, 12), 4.6, 7.6, 10.2);
        break;
    case WeatherIcon::moon:
        painter.drawPath(crescentPath(QPointF(11.2, 12.8), 8.6));
        break;
    case WeatherIcon::cloudMoon: {
        const QPainterPath cloud = cloudPath(1.6, 2.6, 0.88);
        behindCloud(painter, cloud, [&] { painter.drawPath(crescentPath(QPointF(8.6, 8.4), 5.8)); });
        painter.drawPath(cloud);
        break;
    }
    case WeatherIcon::fog:
        drawFog(painter);
        break;
    case WeatherIcon::drizzle:
        drawDots(painter, color);
        break;
    case WeatherIcon::umbrella:
        drawUmbrella(painter);
        break;
    case WeatherIcon::snowflake:
        drawSnowflake(painter);
        break;
    case WeatherIcon::thunderstorm: {
        // The cloud is raised to leave room for the bolt below.
        const QPainterPath cloud = cloudPath(0.8, -4.0, 0.92);
        painter.drawPath(cloud);
        drawBolt(painter);
        break;
    }
    }
    painter.restore();
}

QImage WeatherIcons::image(WeatherIcon icon, int size, const QColor &color, qreal devicePixelRatio)
{
    // Rounded to the nearest pixel and at least 1: size 20 at ratio 1.25 gives 25.
    const int pixels = std::max(1, int(std::lround(size * devicePixelRatio)));
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, painting uses the logical size and QPainter scales it to pixels.
    out.setDevicePixelRatio(devicePixelRatio);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    paint(painter, QRectF(0, 0, size, size), icon, color);
    painter.end();
    return out;
}

QString WeatherIcons::name(WeatherIcon icon)
{
    switch (icon) {
    case WeatherIcon::cloud:
        return QStringLiteral("cloud");
    case WeatherIcon::partlyCloudy:
        return QStringLiteral("partlyCloudy");
    case WeatherIcon::sun:
        return QStringLiteral("sun");
    case WeatherIcon::moon:
        return QStringLiteral("moon");
    case WeatherIcon::cloudMoon:
        return QStringLiteral("cloudMoon");
    case WeatherIcon::fog:
        return QStringLiteral("fog");
    case WeatherIcon::drizzle:
        return QStringLiteral("drizzle");
    case WeatherIcon::umbrella:
        return QStringLiteral("umbrella");
    case WeatherIcon::snowflake:
        return QStringLiteral("snowflake");
    case WeatherIcon::thunderstorm:
        return QStringLiteral("thunderstorm");
    }
    // Reached only for a value outside the enum's named cases.
    return QStringLiteral("cloud");
}

} // namespace vk
