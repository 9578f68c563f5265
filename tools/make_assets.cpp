// Draws the station's three pictures and writes them as 24-bit BMP files:
//
//   controller.bmp  306 x 215  the wired controller seen from the front, on black
//   highlight.bmp   306 x 215  the same picture with every part that can light up lit
//   headset.bmp      78 x  58  the headset icon
//   station.ico     16, 32 and 48 pixels square: the program's icon, the
//                   controller picture scaled down on a transparent ground
//
// The views copy rectangles of highlight.bmp over controller.bmp to light a
// button, so both pictures are drawn from one geometry: every lit part sits
// inside its highlight rectangle, and nothing outside those rectangles may
// differ between the two (checked before anything is written).
//
// Build: cmake --build build --target make_assets (or g++ -std=c++20 -O2 -Isrc
//        tools/make_assets.cpp src/view/bitmap.cpp -o make_assets)
// Run:   ./make_assets [output folder, default "assets"]
//
// The output is deterministic: same program, same bytes.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "state/checklist_items.h"
#include "view/bitmap.h"

namespace {

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

constexpr int kPictureWidth = 306;
constexpr int kPictureHeight = 215;
constexpr int kHeadsetWidth = 78;
constexpr int kHeadsetHeight = 58;

// Where the controller picture lies on the 617 x 409 drawing surface.
constexpr int kPictureLeft = station::kPictureOrigin.x;
constexpr int kPictureTop = station::kPictureOrigin.y;

// The free-mode button highlights and the test-board targets come from the
// station's own table of test items: a highlight is a block of the highlight
// picture copied to the same place of the drawing surface; of the targets
// only the sixteen stick-direction ones shape the picture (each stick's ring
// is drawn under them), the others cover the highlight rectangles of their
// buttons.
using station::ItemInput;
using station::kTestItems;

constexpr std::size_t kLeftStickTargets = station::ItemIndex("L_LEFT");   // L_LEFT .. L_RIGHT_BOTTOM
constexpr std::size_t kRightStickTargets = station::ItemIndex("R_LEFT");  // R_LEFT .. R_RIGHT_BOTTOM
constexpr std::size_t kStickTargetCount = 8;

// A rectangle in picture coordinates (continuous: pixel (x, y) covers
// [x, x + 1) x [y, y + 1)).
struct Box {
    double x0, y0, x1, y1;
    double Cx() const { return (x0 + x1) / 2; }
    double Cy() const { return (y0 + y1) / 2; }
    double W() const { return x1 - x0; }
    double H() const { return y1 - y0; }
    Box Grow(double by) const { return {x0 - by, y0 - by, x1 + by, y1 + by}; }
};

// A highlight's rectangle in picture coordinates (its source in highlight.bmp).
constexpr Box Source(const station::TestItem& item) {
    const station::Point src = item.HighlightSource();
    return {double(src.x), double(src.y), double(src.x + item.highlight.Width()),
            double(src.y + item.highlight.Height())};
}

constexpr bool HighlightTableConsistent() {
    for (const station::TestItem& item : kTestItems) {
        if (item.input != ItemInput::Button) continue;
        const Box b = Source(item);
        if (b.x0 < 0 || b.y0 < 0 || b.x1 > kPictureWidth || b.y1 > kPictureHeight) return false;
    }
    return true;
}
static_assert(HighlightTableConsistent(), "every highlight lands on its own place of the picture");

// The source rectangle of a button's highlight, by item name.
constexpr Box Lit(std::string_view button) {
    return Source(kTestItems[station::ItemIndex(button)]);
}

// A test-board target in picture coordinates.
constexpr Box Target(std::size_t index) {
    const station::Rect& t = kTestItems[index].target;
    return {double(t.left - kPictureLeft), double(t.top - kPictureTop), double(t.right - kPictureLeft),
            double(t.bottom - kPictureTop)};
}

constexpr Box kDpadUp = Lit("DUP");
constexpr Box kDpadDown = Lit("DOWN");
constexpr Box kDpadLeft = Lit("LEFT");
constexpr Box kDpadRight = Lit("RIGHT");
constexpr Box kStart = Lit("START");
constexpr Box kBack = Lit("BACK");
constexpr Box kLeftStickCentre = Lit("LTHUMB");
constexpr Box kRightStickCentre = Lit("RTHUMB");
constexpr Box kLeftBumper = Lit("LB");
constexpr Box kRightBumper = Lit("RB");
constexpr Box kButtonA = Lit("A");
constexpr Box kButtonB = Lit("B");
constexpr Box kButtonX = Lit("X");
constexpr Box kButtonY = Lit("Y");

// The body is symmetric about the guide button, which sits half-way
// between Back and Start.
constexpr double kMidX = (kBack.x1 + kStart.x0) / 2;

// ---------------------------------------------------------------------------
// Drawing: shapes as signed distances (negative inside), rendered at
// kSupersample x kSupersample samples per pixel and averaged.
// ---------------------------------------------------------------------------

constexpr int kSupersample = 6;

struct Vec {
    double x, y;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double k) { return {a.x * k, a.y * k}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double Length(Vec a) { return std::sqrt(Dot(a, a)); }

struct Rgb {
    double r, g, b;
};
Rgb operator*(Rgb c, double k) { return {c.r * k, c.g * k, c.b * k}; }
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb Mix(Rgb a, Rgb b, double t) { return a * (1 - t) + b * t; }

struct Rgba {
    Rgb c;
    double a = 1;
};

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
double Smooth(double e0, double e1, double v) {
    const double t = Clamp01((v - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

using Sdf = std::function<double(Vec)>;
using Shade = std::function<Rgba(Vec, double)>;  // colour at a point, given its distance

Sdf Circle(Vec c, double r) {
    return [=](Vec p) { return Length(p - c) - r; };
}

// Close to the true distance near the outline, which is where it matters.
Sdf Ellipse(Vec c, double rx, double ry) {
    return [=](Vec p) {
        const Vec q = p - c;
        const double k0 = std::hypot(q.x / rx, q.y / ry);
        const double k1 = std::hypot(q.x / (rx * rx), q.y / (ry * ry));
        if (k1 == 0) return -std::min(rx, ry);
        return k0 * (k0 - 1) / k1;
    };
}

Sdf Inscribed(Box b) { return Ellipse({b.Cx(), b.Cy()}, b.W() / 2, b.H() / 2); }

Sdf RoundBox(Box b, double radius) {
    return [=](Vec p) {
        const double hx = b.W() / 2 - radius;
        const double hy = b.H() / 2 - radius;
        const double qx = std::abs(p.x - b.Cx()) - hx;
        const double qy = std::abs(p.y - b.Cy()) - hy;
        return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
    };
}

Sdf Polygon(std::vector<Vec> v) {
    return [v = std::move(v)](Vec p) {
        double d = Dot(p - v[0], p - v[0]);
        double s = 1;
        for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
            const Vec e = v[j] - v[i];
            const Vec w = p - v[i];
            const Vec b = w - e * std::clamp(Dot(w, e) / Dot(e, e), 0.0, 1.0);
            d = std::min(d, Dot(b, b));
            const bool c1 = p.y >= v[i].y, c2 = p.y < v[j].y, c3 = e.x * w.y > e.y * w.x;
            if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
        }
        return s * std::sqrt(d);
    };
}

// A stroke of the given width along a polyline.
Sdf Stroke(std::vector<Vec> pts, double width) {
    return [pts = std::move(pts), half = width / 2](Vec p) {
        double best = 1e9;
        for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
            const Vec e = pts[i + 1] - pts[i];
            const Vec w = p - pts[i];
            const double t = Dot(e, e) > 0 ? std::clamp(Dot(w, e) / Dot(e, e), 0.0, 1.0) : 0.0;
            best = std::min(best, Length(w - e * t));
        }
        return best - half;
    };
}

Sdf Union(Sdf a, Sdf b) {
    return [=](Vec p) { return std::min(a(p), b(p)); };
}
Sdf Intersect(Sdf a, Sdf b) {
    return [=](Vec p) { return std::max(a(p), b(p)); };
}
Sdf Grow(Sdf a, double by) {
    return [=](Vec p) { return a(p) - by; };
}
Sdf Shift(Sdf a, Vec by) {
    return [=](Vec p) { return a(p - by); };
}

// A closed Catmull-Rom curve through the given points.
std::vector<Vec> SmoothLoop(const std::vector<Vec>& k, int steps) {
    std::vector<Vec> out;
    const std::size_t n = k.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Vec p0 = k[(i + n - 1) % n], p1 = k[i], p2 = k[(i + 1) % n], p3 = k[(i + 2) % n];
        for (int s = 0; s < steps; ++s) {
            const double t = double(s) / steps, t2 = t * t, t3 = t2 * t;
            out.push_back((p1 * 2 + (p2 - p0) * t + (p0 * 2 - p1 * 5 + p2 * 4 - p3) * t2 +
                           (p1 * 3 - p0 - p2 * 3 + p3) * t3) *
                          0.5);
        }
    }
    return out;
}

class Raster {
public:
    Raster(int width, int height)
        : width_(width), height_(height), sw_(width * kSupersample), sh_(height * kSupersample),
          samples_(std::size_t(sw_) * std::size_t(sh_), Rgb{0, 0, 0}) {}

    // Paints every sample inside `shape` (distance <= 0) whose centre lies in
    // `bounds`, blending the colour `shade` gives for it.
    void Fill(Box bounds, const Sdf& shape, const Shade& shade) {
        const int sx0 = std::max(0, int(std::floor(bounds.x0 * kSupersample)));
        const int sy0 = std::max(0, int(std::floor(bounds.y0 * kSupersample)));
        const int sx1 = std::min(sw_, int(std::ceil(bounds.x1 * kSupersample)));
        const int sy1 = std::min(sh_, int(std::ceil(bounds.y1 * kSupersample)));
        for (int sy = sy0; sy < sy1; ++sy) {
            for (int sx = sx0; sx < sx1; ++sx) {
                const Vec p{(sx + 0.5) / kSupersample, (sy + 0.5) / kSupersample};
                const double d = shape(p);
                if (d > 0) continue;
                const Rgba c = shade(p, d);
                Rgb& s = samples_[std::size_t(sy) * std::size_t(sw_) + std::size_t(sx)];
                s = Mix(s, c.c, Clamp01(c.a));
            }
        }
    }

    // A shape with an outline of `width` drawn inside its edge, so that
    // nothing lands outside the shape itself.
    void FillOutlined(Box bounds, const Sdf& shape, Rgb outline, double width, const Shade& shade) {
        Fill(bounds, shape, [&](Vec p, double d) { return d > -width ? Rgba{outline, 1} : shade(p, d); });
    }

    // A soft shadow of a shape, moved by `offset` and blurred over `blur`.
    void Shadow(Box bounds, const Sdf& shape, Vec offset, double blur, double opacity) {
        const Sdf moved = Shift(shape, offset);
        Fill(bounds, Grow(moved, blur), [&](Vec, double d) {
            return Rgba{{0, 0, 0}, opacity * Smooth(blur, -blur, d - blur)};
        });
    }

    station::Bitmap Resolve() const {
        station::Bitmap out;
        out.width = width_;
        out.height = height_;
        out.pixels.resize(std::size_t(width_) * std::size_t(height_));
        constexpr double n = kSupersample * kSupersample;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                Rgb sum{0, 0, 0};
                for (int j = 0; j < kSupersample; ++j) {
                    for (int i = 0; i < kSupersample; ++i) {
                        sum = sum + samples_[std::size_t(y * kSupersample + j) * std::size_t(sw_) +
                                             std::size_t(x * kSupersample + i)];
                    }
                }
                auto channel = [&](double v) {
                    return std::uint32_t(std::clamp(std::lround(v / n), 0L, 255L));
                };
                out.pixels[std::size_t(y) * std::size_t(width_) + std::size_t(x)] =
                    (channel(sum.r) << 16) | (channel(sum.g) << 8) | channel(sum.b);
            }
        }
        return out;
    }

private:
    int width_, height_, sw_, sh_;
    std::vector<Rgb> samples_;
};

// ---------------------------------------------------------------------------
// Materials
// ---------------------------------------------------------------------------

constexpr Rgb kWhitePlastic{246, 246, 243};
constexpr Rgb kBodyOutline{92, 94, 98};
constexpr Rgb kDarkOutline{38, 39, 42};
constexpr Rgb kSocket{58, 60, 64};
constexpr Rgb kStickRubber{62, 64, 68};
constexpr Rgb kSilver{196, 200, 206};
constexpr Rgb kTurquoise{48, 214, 200};
constexpr Rgb kLightGreen{150, 240, 140};
constexpr Rgb kYellow{242, 196, 22};
constexpr Rgb kBlue{34, 96, 214};
constexpr Rgb kRed{214, 40, 38};
constexpr Rgb kGreen{50, 170, 64};
constexpr Rgb kGuideGreen{70, 178, 60};

const Vec kLight{-0.45, -0.65};  // light comes from the upper left

// A dome over an ellipse: lit from the upper left, with a small gloss spot.
Shade Dome(Box b, Rgb base, double gloss = 0.55) {
    return [=](Vec p, double) {
        const double u = (p.x - b.Cx()) / (b.W() / 2), v = (p.y - b.Cy()) / (b.H() / 2);
        const double r2 = std::min(1.0, u * u + v * v);
        const double nz = std::sqrt(1 - r2);
        const double lambert = 0.62 + 0.55 * (-(u * kLight.x + v * kLight.y) * 0.8 + nz * 0.6);
        const double spot = std::exp(-((u + 0.35) * (u + 0.35) + (v + 0.42) * (v + 0.42)) / 0.045);
        return Rgba{Mix(base * std::clamp(lambert, 0.35, 1.15), Rgb{255, 255, 255}, gloss * spot)};
    };
}

// A dish sunk into the surface: dark at the top, light at the bottom.
Shade Dish(Box b, Rgb base) {
    return [=](Vec p, double) {
        const double v = (p.y - b.Cy()) / (b.H() / 2), u = (p.x - b.Cx()) / (b.W() / 2);
        return Rgba{base * (0.78 + 0.32 * Clamp01((v + u * 0.4 + 1) / 2))};
    };
}

// A band lit along its length: bright on top, darker towards the bottom.
Shade Cylinder(Box b, Rgb base) {
    return [=](Vec p, double) {
        const double v = Clamp01((p.y - b.y0) / b.H());
        const double shine = std::exp(-(v - 0.28) * (v - 0.28) / 0.02);
        return Rgba{Mix(base * (1.02 - 0.3 * v), Rgb{255, 255, 255}, 0.35 * shine)};
    };
}

Rgb Clip(Rgb c) { return {std::min(c.r, 255.0), std::min(c.g, 255.0), std::min(c.b, 255.0)}; }

// ---------------------------------------------------------------------------
// The controller
// ---------------------------------------------------------------------------

// The outline of the left half of the body, from the top middle round to the
// bottom middle; the right half is its mirror image about kMidX.
const std::vector<Vec> kBodyLeftHalf = {
    {kMidX, 19},  {128, 17}, {108, 11}, {80, 8},    {52, 9},   {32, 16},  {17, 31},  {9, 52},
    {6, 80},      {8, 112},  {14, 144}, {23, 174},  {34, 198}, {49, 210}, {67, 210}, {82, 200},
    {95, 182},    {110, 164}, {127, 154}, {kMidX, 150},
};

Sdf BodyShape() {
    std::vector<Vec> keys = kBodyLeftHalf;
    for (std::size_t i = kBodyLeftHalf.size() - 2; i >= 1; --i) {
        keys.push_back({2 * kMidX - kBodyLeftHalf[i].x, kBodyLeftHalf[i].y});
    }
    return Polygon(SmoothLoop(keys, 6));
}

struct Stick {
    Vec ring;          // centre of the well, amid the eight direction targets
    double ringRadius;  // distance of the targets from that centre
    double targetRadius;
    Box centre;  // the lit dish on top of the stick
};

Stick StickAt(std::size_t firstTarget, Box centre) {
    Vec sum{0, 0};
    for (std::size_t i = 0; i < kStickTargetCount; ++i) {
        const Box t = Target(firstTarget + i);
        sum = sum + Vec{t.Cx(), t.Cy()};
    }
    const Vec ring = sum * (1.0 / kStickTargetCount);
    double radius = 0, target = 0;
    for (std::size_t i = 0; i < kStickTargetCount; ++i) {
        const Box t = Target(firstTarget + i);
        radius += Length(Vec{t.Cx(), t.Cy()} - ring);
        target += (t.W() + t.H()) / 4;
    }
    return {ring, radius / kStickTargetCount, target / kStickTargetCount, centre};
}

// A recess in the body: shadowed at the top edge, catching light at the bottom.
void DrawRecess(Raster& r, Vec c, double radius) {
    const Box b{c.x - radius, c.y - radius, c.x + radius, c.y + radius};
    const Sdf rim = [=](Vec p) { return std::abs(Length(p - c) - (radius + 0.65)) - 1.15; };
    r.Fill(b.Grow(2.5), rim, [=](Vec p, double) {
        const Vec n = (p - c) * (1 / Length(p - c));
        const double t = Dot(n, kLight);  // > 0: the rim faces the light
        return t > 0 ? Rgba{{150, 152, 156}, 0.55 * t} : Rgba{{255, 255, 255}, 0.9 * -t};
    });
}

void DrawStick(Raster& r, const Stick& s, bool lit) {
    const double inner = s.ringRadius - s.targetRadius - 1;  // the cap stays inside the targets
    const double outer = s.ringRadius + s.targetRadius + 1.5;
    const Box well{s.ring.x - outer, s.ring.y - outer, s.ring.x + outer, s.ring.y + outer};
    DrawRecess(r, s.ring, outer);
    r.FillOutlined(well.Grow(1), Circle(s.ring, outer), kDarkOutline, 0.8, Dish(well, kSocket * 1.25));

    // The cap, centred on its dish.
    const Vec capCentre{s.centre.Cx(), s.centre.Cy()};
    const double cap = inner;  // radius
    const Box capBox{capCentre.x - cap, capCentre.y - cap, capCentre.x + cap, capCentre.y + cap};
    r.Shadow(capBox.Grow(4), Circle(capCentre, cap), {0.8, 1.8}, 1.6, 0.55);
    r.FillOutlined(capBox.Grow(1), Circle(capCentre, cap), kDarkOutline, 0.7, [=](Vec p, double d) {
        // A ridged rim around the dish.
        const Vec q = p - capCentre;
        const double knurl = 0.06 * std::cos(std::atan2(q.y, q.x) * 22) * Smooth(-3.5, -1.5, d);
        const Rgba base = Dome(capBox, kStickRubber, 0.35)(p, d);
        return Rgba{base.c * (1 + knurl)};
    });
    const Sdf dish = Inscribed(s.centre);
    const Rgb dishColour = lit ? kTurquoise : kStickRubber * 0.72;
    r.FillOutlined(s.centre, dish, lit ? kTurquoise * 0.55 : kDarkOutline * 0.8, 0.6, Dish(s.centre, dishColour));
}

void DrawDpad(Raster& r, bool lit) {
    const Box span{kDpadLeft.x0, kDpadUp.y0, kDpadRight.x1, kDpadDown.y1};
    const Vec c{span.Cx(), span.Cy()};
    double reach = 0;  // the farthest arm corner from the centre
    for (const Box& arm : {kDpadUp, kDpadDown, kDpadLeft, kDpadRight}) {
        for (Vec corner : {Vec{arm.x0, arm.y0}, Vec{arm.x1, arm.y0}, Vec{arm.x0, arm.y1}, Vec{arm.x1, arm.y1}}) {
            reach = std::max(reach, Length(corner - c));
        }
    }
    const double plate = reach + 1.5, socket = plate + 2.5;
    const Box socketBox{c.x - socket, c.y - socket, c.x + socket, c.y + socket};
    const Box plateBox{c.x - plate, c.y - plate, c.x + plate, c.y + plate};
    DrawRecess(r, c, socket);
    r.FillOutlined(socketBox.Grow(1), Circle(c, socket), kDarkOutline, 0.8, Dish(socketBox, kSocket));
    r.Shadow(plateBox.Grow(4), Circle(c, plate), {0.6, 1.4}, 1.5, 0.6);
    r.FillOutlined(plateBox.Grow(1), Circle(c, plate), kDarkOutline, 0.7, Dome(plateBox, Rgb{150, 153, 160}, 0.25));

    // The cross: the middle joins the four arms, each of which is lit alone.
    const Box vertical{kDpadUp.x0, kDpadUp.y1, kDpadUp.x1, kDpadDown.y0};
    const Box horizontal{kDpadLeft.x1, std::min(kDpadLeft.y0, kDpadRight.y0), kDpadRight.x0,
                         std::max(kDpadLeft.y1, kDpadRight.y1)};
    const Sdf hub = Union(RoundBox(vertical, 0), RoundBox(horizontal, 0));

    struct Arm {
        Box box;
        Vec outward;
        Sdf shape;
    };
    std::vector<Arm> arms;
    for (auto [box, outward] : {std::pair{kDpadUp, Vec{0, -1}}, std::pair{kDpadDown, Vec{0, 1}},
                                std::pair{kDpadLeft, Vec{-1, 0}}, std::pair{kDpadRight, Vec{1, 0}}}) {
        // Rounded at the outer end only: the inner end runs on into the middle.
        constexpr double extend = 4;
        const Box longer{box.x0 - (outward.x > 0 ? extend : 0), box.y0 - (outward.y > 0 ? extend : 0),
                         box.x1 + (outward.x < 0 ? extend : 0), box.y1 + (outward.y < 0 ? extend : 0)};
        arms.push_back({box, outward, Intersect(RoundBox(longer, 3.5), RoundBox(box, 0))});
    }
    Sdf cross = hub;
    for (const Arm& arm : arms) cross = Union(cross, arm.shape);

    // One bevel round the whole cross, whichever of its parts is lit.
    const Rgb armColour{206, 208, 214};
    auto crossShade = [&](Rgb colour) {
        return [&, colour](Vec p, double) {
            const Rgba base = Cylinder(span, colour)(p, 0);
            const double edge = Smooth(-1.2, 0, cross(p));
            return Rgba{Mix(base.c, colour * 0.55, 0.8 * edge)};
        };
    };
    r.Shadow(span.Grow(4), cross, {0.6, 1.2}, 1.2, 0.5);
    r.Fill(span, hub, crossShade(armColour));

    for (const Arm& arm : arms) {
        const Box b = arm.box;
        const Rgb colour = lit ? kLightGreen : armColour;
        r.Fill(b, arm.shape, crossShade(colour));
        // An arrow pressed into the outer end.
        const Vec tip = Vec{b.Cx(), b.Cy()} + Vec{arm.outward.x * b.W(), arm.outward.y * b.H()} * 0.32;
        const Vec side{-arm.outward.y, arm.outward.x};
        const Vec back = tip - arm.outward * 3.2;
        r.Fill(b, Polygon({tip, back + side * 2.8, back - side * 2.8}),
               [&](Vec, double) { return Rgba{colour * 0.55}; });
    }
}

// Back points left, Start points right.
void DrawArrowButton(Raster& r, Box b, bool pointsLeft, bool lit) {
    constexpr double round = 1.8;
    const Box in = b.Grow(-round - 0.2);
    const double neck = pointsLeft ? in.x0 + in.W() * 0.46 : in.x1 - in.W() * 0.46;
    const double tipX = pointsLeft ? in.x0 : in.x1;
    const double backX = pointsLeft ? in.x1 : in.x0;
    const Sdf shape = Grow(Polygon({{tipX, in.Cy()}, {neck, in.y0}, {backX, in.y0}, {backX, in.y1}, {neck, in.y1}}), round);
    r.Shadow(b.Grow(4), shape, {0.6, 1.3}, 1.4, 0.5);
    r.FillOutlined(b, shape, lit ? kTurquoise * 0.5 : kDarkOutline, 0.7, [&](Vec p, double d) {
        const Rgb base = lit ? kTurquoise : kSilver;
        const double v = Clamp01((p.y - b.y0) / b.H());
        const double bevel = Smooth(-2.2, -0.7, d);
        return Rgba{Clip(base * (1.12 - 0.34 * v) + Rgb{255, 255, 255} * (0.25 * bevel * (1 - v)))};
    });
}

void DrawGuide(Raster& r) {
    const Vec c{kMidX, (kBack.Cy() + kStart.Cy()) / 2 - 2};
    const double gap = kStart.x0 - kBack.x1;
    const double ring = gap / 2 - 4.5, dome = ring - 3.2;
    const Box ringBox{c.x - ring, c.y - ring, c.x + ring, c.y + ring};
    const Box domeBox{c.x - dome, c.y - dome, c.x + dome, c.y + dome};
    DrawRecess(r, c, ring);
    // The chrome ring with its four lamps.
    r.FillOutlined(ringBox.Grow(1), Circle(c, ring), kDarkOutline, 0.7, [&](Vec p, double) {
        const Vec q = p - c;
        const double a = std::atan2(q.y, q.x);
        const double band = 0.5 + 0.5 * std::sin(a * 2 + 0.6);
        return Rgba{Mix(Rgb{132, 136, 142}, Rgb{236, 238, 240}, band)};
    });
    const double lampIn = dome + 0.6, lampOut = ring - 1.2;
    for (int q = 0; q < 4; ++q) {
        const double a0 = -std::numbers::pi * 0.94 + q * std::numbers::pi / 2;
        const Sdf quadrant = [=](Vec p) {
            const Vec v = p - c;
            double a = std::atan2(v.y, v.x) - a0;
            while (a < 0) a += 2 * std::numbers::pi;
            const double rr = Length(v);
            const double radial = std::max(lampIn - rr, rr - lampOut);
            const double angular = (a < std::numbers::pi / 2 - 0.22 ? -1 : 1) * 0.5;
            return std::max(radial, angular);
        };
        r.Fill(ringBox, quadrant, [&](Vec p, double) {
            const double v = Clamp01((p.y - ringBox.y0) / ringBox.H());
            return Rgba{Rgb{52, 92, 58} * (1.15 - 0.4 * v)};
        });
    }
    r.FillOutlined(domeBox.Grow(1), Circle(c, dome), kDarkOutline, 0.6, Dome(domeBox, kGuideGreen, 0.6));
    // The emblem: a bright cross swept round the dome.
    const double k = dome * 0.62;
    for (int side : {-1, 1}) {
        std::vector<Vec> curve;
        for (int i = 0; i <= 8; ++i) {
            const double t = -1 + i / 4.0;
            curve.push_back({c.x + side * t * k, c.y + t * k - side * 0.18 * k * (1 - t * t)});
        }
        r.Fill(domeBox, Intersect(Stroke(curve, 2.3), Circle(c, dome - 1.2)),
               [&](Vec, double) { return Rgba{{236, 246, 232}, 0.92}; });
    }
}

// The letter strokes, in a box one unit square (x to the right, y down).
std::vector<std::vector<Vec>> Glyph(char letter) {
    switch (letter) {
        case 'A':
            return {{{0, 1}, {0.5, 0}, {1, 1}}, {{0.22, 0.64}, {0.78, 0.64}}};
        case 'X':
            return {{{0.02, 0}, {0.98, 1}}, {{0.98, 0}, {0.02, 1}}};
        case 'Y':
            return {{{0, 0}, {0.5, 0.52}, {1, 0}}, {{0.5, 0.52}, {0.5, 1}}};
        case 'B': {
            std::vector<Vec> outline = {{0.12, 0.5}, {0.12, 0}, {0.55, 0}};
            for (int i = 0; i <= 8; ++i) {
                const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 8;
                outline.push_back({0.55 + 0.32 * std::cos(a), 0.24 + 0.24 * std::sin(a)});
            }
            outline.push_back({0.12, 0.48});
            outline.push_back({0.6, 0.48});
            for (int i = 0; i <= 8; ++i) {
                const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 8;
                outline.push_back({0.6 + 0.34 * std::cos(a), 0.74 + 0.26 * std::sin(a)});
            }
            outline.push_back({0.12, 1});
            outline.push_back({0.12, 0.5});
            return {outline};
        }
    }
    return {};
}

void DrawFaceButton(Raster& r, Box b, Rgb colour, char letter, bool lit) {
    const Sdf shape = Inscribed(b);
    r.Shadow(b.Grow(4), shape, {0.7, 1.5}, 1.6, 0.55);
    const Rgb base = lit ? kTurquoise : colour;
    r.FillOutlined(b, shape, base * 0.42, 0.8, Dome(b, base));
    const double h = b.H() * 0.42, w = h * (letter == 'B' ? 0.62 : 0.74);
    const Vec origin{b.Cx() - w / 2, b.Cy() - h / 2 + 0.3};
    for (const auto& stroke : Glyph(letter)) {
        std::vector<Vec> pts;
        for (Vec v : stroke) pts.push_back(origin + Vec{v.x * w, v.y * h});
        r.Fill(b, Shift(Stroke(pts, 2.4), {0.35, 0.5}), [&](Vec, double) { return Rgba{base * 0.35, 0.55}; });
        r.Fill(b, Stroke(pts, 1.9), [&](Vec, double) { return Rgba{Mix(base, Rgb{255, 255, 255}, 0.82)}; });
    }
}

void DrawBumper(Raster& r, Box b, bool isLeft, bool lit) {
    // Arched along its top and rounder at the outer end, where the bumper
    // wraps round the shoulder.
    const double lean = isLeft ? 10 : -10;
    const Sdf arch = Ellipse({b.Cx() + lean, b.y1 + 8}, b.W() / 2 + 16, b.H() + 8);
    const Sdf shape = Intersect(RoundBox(b, 5), arch);
    r.Shadow(b.Grow(4), shape, {0.4, 1.6}, 1.8, 0.55);
    const Rgb base = lit ? kTurquoise : Rgb{228, 229, 232};
    r.FillOutlined(b, shape, lit ? kTurquoise * 0.45 : kBodyOutline * 0.85, 0.8, [&](Vec p, double d) {
        const Rgba c = Cylinder(b, base)(p, d);
        const double end = Clamp01((isLeft ? b.x1 - p.x : p.x - b.x0) / b.W());  // 1 at the outer end
        return Rgba{c.c * (1.0 - 0.12 * end * end)};
    });
}

void DrawCable(Raster& r) {
    const Box cable{kMidX - 4.5, -1, kMidX + 4.5, 24};
    r.FillOutlined(cable, RoundBox(cable, 0), kBodyOutline, 0.6, [&](Vec p, double) {
        const double u = (p.x - cable.Cx()) / (cable.W() / 2);
        return Rgba{Rgb{236, 236, 236} * (1.0 - 0.35 * u * u - 0.1 * u)};
    });
    const Box relief{kMidX - 7.5, 8, kMidX + 7.5, 26};
    r.FillOutlined(relief, RoundBox(relief, 3), kBodyOutline, 0.7, [&](Vec p, double) {
        const double u = (p.x - relief.Cx()) / (relief.W() / 2);
        const double rib = 0.05 * std::cos((p.y - relief.y0) * 2.2);
        return Rgba{Rgb{228, 228, 226} * (1.0 - 0.32 * u * u - 0.08 * u + rib)};
    });
}

void DrawBody(Raster& r) {
    const Sdf body = BodyShape();
    const Box all{0, 0, double(kPictureWidth), double(kPictureHeight)};
    r.FillOutlined(all, body, kBodyOutline, 1.0, [&](Vec p, double d) {
        // Rounded edges: darker towards the rim, brightest on the flat face.
        const double depth = Smooth(0, 13, -d);
        const double v = p.y / kPictureHeight;
        const double u = (p.x - kMidX) / (kPictureWidth / 2.0);
        double shade = 0.74 + 0.26 * depth - 0.1 * v - 0.03 * u;
        // A broad sheen over the upper face.
        shade += 0.04 * std::exp(-((v - 0.3) * (v - 0.3)) / 0.02) * depth;
        return Rgba{Clip(kWhitePlastic * shade)};
    });
}

station::Bitmap DrawController(bool lit) {
    Raster r(kPictureWidth, kPictureHeight);
    DrawCable(r);
    DrawBody(r);
    DrawBumper(r, kLeftBumper, true, lit);
    DrawBumper(r, kRightBumper, false, lit);
    DrawStick(r, StickAt(kLeftStickTargets, kLeftStickCentre), lit);
    DrawStick(r, StickAt(kRightStickTargets, kRightStickCentre), lit);
    DrawDpad(r, lit);
    DrawArrowButton(r, kBack, true, lit);
    DrawArrowButton(r, kStart, false, lit);
    DrawGuide(r);
    DrawFaceButton(r, kButtonY, kYellow, 'Y', lit);
    DrawFaceButton(r, kButtonX, kBlue, 'X', lit);
    DrawFaceButton(r, kButtonB, kRed, 'B', lit);
    DrawFaceButton(r, kButtonA, kGreen, 'A', lit);
    return r.Resolve();
}

// ---------------------------------------------------------------------------
// The headset icon
// ---------------------------------------------------------------------------

station::Bitmap DrawHeadset() {
    Raster r(kHeadsetWidth, kHeadsetHeight);
    const Box all{0, 0, double(kHeadsetWidth), double(kHeadsetHeight)};
    const Rgb blue{40, 92, 220}, red{214, 36, 36};
    const Vec hub{kHeadsetWidth / 2.0, 31};

    // Headband: an arch from cup to cup.
    std::vector<Vec> arch;
    for (int i = 0; i <= 32; ++i) {
        const double a = std::numbers::pi * (1.04 + 0.92 * i / 32.0);
        arch.push_back({hub.x + 28.5 * std::cos(a), hub.y + 26 * std::sin(a)});
    }
    const Sdf band = Stroke(arch, 5.2);
    r.FillOutlined(all, band, blue * 0.45, 0.7, [&](Vec p, double d) {
        const double across = Clamp01(-d / 2.6);
        const double v = Clamp01((p.y - 4) / 30);
        return Rgba{Clip(blue * (1.15 - 0.35 * v) * (0.75 + 0.25 * across) + Rgb{255, 255, 255} * (0.25 * (1 - v) * across))};
    });

    // Ear cups, each with a blue yoke and a red shell.
    for (int side : {-1, 1}) {
        const double cx = hub.x + side * 29;
        const Box yoke{cx - 3.5, 22, cx + 3.5, 32};
        r.FillOutlined(all, RoundBox(yoke, 1.5), blue * 0.45, 0.6, Cylinder(yoke, blue * 0.9));
        const Box cup{cx - 7.5, 27, cx + 7.5, 51};
        const Box shell{cx - 6 + side * 1.5, 28.5, cx + 6 + side * 1.5, 49.5};
        const Box cushion{cx - 7.5 - side * 1.2, 27, cx + 2.5 - side * 6.2, 51};
        r.Shadow(all, Inscribed(cup), {0.8, 1.2}, 1.2, 0.5);
        r.FillOutlined(all, Inscribed(cushion), Rgb{20, 20, 24}, 0.6, Dome(cushion, Rgb{70, 70, 78}, 0.2));
        r.FillOutlined(all, Inscribed(shell), red * 0.4, 0.8, Dome(shell, red));
        // A blue cap in the middle of the shell.
        const Box cap{shell.Cx() - 3, shell.Cy() - 5, shell.Cx() + 3, shell.Cy() + 5};
        r.FillOutlined(all, Inscribed(cap), blue * 0.4, 0.5, Dome(cap, blue));
    }

    // Boom microphone from the left cup round under the chin.
    std::vector<Vec> boom;
    for (int i = 0; i <= 16; ++i) {
        const double t = i / 16.0;
        boom.push_back({12 + 20 * t, 47 + 6 * std::sin(t * std::numbers::pi * 0.8)});
    }
    r.FillOutlined(all, Stroke(boom, 2.4), Rgb{20, 20, 24}, 0.5, [&](Vec, double) { return Rgba{Rgb{90, 92, 100}}; });
    const Box mic{30.5, 49, 37.5, 55};
    r.FillOutlined(all, RoundBox(mic, 2.8), red * 0.4, 0.6, Dome(mic, red));
    return r.Resolve();
}

// ---------------------------------------------------------------------------
// Checks and output
// ---------------------------------------------------------------------------

// The pixels that a highlight may change.
bool InsideSomeHighlight(int x, int y) {
    for (const station::TestItem& item : kTestItems) {
        if (item.input != ItemInput::Button) continue;
        const Box b = Source(item);
        if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) return true;
    }
    return false;
}

// Fails unless the two pictures agree everywhere outside the highlight
// rectangles and every highlight rectangle actually changes something.
void CheckHighlight(const station::Bitmap& base, const station::Bitmap& lit) {
    for (int y = 0; y < base.height; ++y) {
        for (int x = 0; x < base.width; ++x) {
            if (!InsideSomeHighlight(x, y) && base.at(x, y) != lit.at(x, y)) {
                throw std::runtime_error("highlight picture differs outside the highlight rectangles at (" +
                                         std::to_string(x) + ", " + std::to_string(y) + ")");
            }
        }
    }
    for (const station::TestItem& item : kTestItems) {
        if (item.input != ItemInput::Button) continue;
        const Box b = Source(item);
        int changed = 0;
        for (int y = int(b.y0); y < int(b.y1); ++y) {
            for (int x = int(b.x0); x < int(b.x1); ++x) changed += base.at(x, y) != lit.at(x, y);
        }
        if (changed < item.highlight.Width() * item.highlight.Height() / 3) {
            throw std::runtime_error("the " + std::string(item.name) + " highlight lights only " +
                                     std::to_string(changed) + " pixels");
        }
    }
}

// One square image of the program's icon: the controller picture scaled to
// `size` pixels wide (box filter), centred on a transparent square. The black
// ground of the picture becomes transparent; a pixel's opacity is the share
// of the picture's non-black pixels that it covers. Pixels are 0xAARRGGBB.
std::vector<std::uint32_t> IconImage(const station::Bitmap& picture, int size) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0);
    const double scale = static_cast<double>(picture.width) / size;
    const int height = static_cast<int>(std::lround(picture.height / scale));
    const int top = (size - height) / 2;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < size; ++x) {
            const int x0 = static_cast<int>(x * scale), x1 = std::max(x0 + 1, static_cast<int>((x + 1) * scale));
            const int y0 = static_cast<int>(y * scale), y1 = std::max(y0 + 1, static_cast<int>((y + 1) * scale));
            double r = 0, g = 0, b = 0;
            int lit = 0, all = 0;
            for (int sy = y0; sy < std::min(y1, picture.height); ++sy) {
                for (int sx = x0; sx < std::min(x1, picture.width); ++sx) {
                    const std::uint32_t p = picture.at(sx, sy);
                    ++all;
                    if ((p & 0xFFFFFF) == 0) continue;
                    ++lit;
                    r += (p >> 16) & 0xFF;
                    g += (p >> 8) & 0xFF;
                    b += p & 0xFF;
                }
            }
            if (lit == 0) continue;
            const auto channel = [lit](double sum) { return static_cast<std::uint32_t>(std::lround(sum / lit)); };
            const auto alpha = static_cast<std::uint32_t>(std::lround(255.0 * lit / all));
            out[static_cast<std::size_t>((top + y) * size + x)] =
                alpha << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
        }
    }
    return out;
}

void Put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// An ICO file of 32-bit images with alpha (BITMAPINFOHEADER, bottom-up, and
// the 1-bit AND mask that the format still requires).
std::vector<std::uint8_t> EncodeIcon(const station::Bitmap& picture, const std::vector<int>& sizes) {
    std::vector<std::vector<std::uint8_t>> images;
    for (const int size : sizes) {
        const std::vector<std::uint32_t> pixels = IconImage(picture, size);
        std::vector<std::uint8_t> image;
        Put32(image, 40);
        Put32(image, static_cast<std::uint32_t>(size));
        Put32(image, static_cast<std::uint32_t>(size * 2));  // colour and mask
        Put16(image, 1);
        Put16(image, 32);
        for (int i = 0; i < 6; ++i) Put32(image, 0);
        for (int y = size - 1; y >= 0; --y) {
            for (int x = 0; x < size; ++x) Put32(image, pixels[static_cast<std::size_t>(y * size + x)]);
        }
        const int maskRow = (size + 31) / 32 * 4;
        for (int y = size - 1; y >= 0; --y) {
            std::vector<std::uint8_t> row(static_cast<std::size_t>(maskRow), 0);
            for (int x = 0; x < size; ++x) {
                if ((pixels[static_cast<std::size_t>(y * size + x)] >> 24) == 0) {
                    row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                }
            }
            image.insert(image.end(), row.begin(), row.end());
        }
        images.push_back(std::move(image));
    }
    std::vector<std::uint8_t> out;
    Put16(out, 0);
    Put16(out, 1);  // an icon
    Put16(out, static_cast<unsigned>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        out.push_back(static_cast<std::uint8_t>(sizes[i] % 256));
        out.push_back(static_cast<std::uint8_t>(sizes[i] % 256));
        out.push_back(0);  // no palette
        out.push_back(0);
        Put16(out, 1);
        Put16(out, 32);
        Put32(out, static_cast<std::uint32_t>(images[i].size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void Write(const std::filesystem::path& path, const station::Bitmap& bitmap) {
    const std::vector<std::uint8_t> bytes = station::EncodeBmp(bitmap);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
    std::printf("%s  %d x %d\n", path.string().c_str(), bitmap.width, bitmap.height);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc > 2) {
            std::fprintf(stderr, "usage: %s [output folder]\n", argv[0]);
            return 2;
        }
        const std::filesystem::path folder = argc == 2 ? argv[1] : "assets";
        const station::Bitmap controller = DrawController(false);
        const station::Bitmap highlight = DrawController(true);
        CheckHighlight(controller, highlight);
        const station::Bitmap headset = DrawHeadset();
        std::filesystem::create_directories(folder);
        Write(folder / "controller.bmp", controller);
        Write(folder / "highlight.bmp", highlight);
        Write(folder / "headset.bmp", headset);
        WriteBytes(folder / "station.ico", EncodeIcon(controller, {16, 32, 48}));
        std::printf("%s  16, 32, 48\n", (folder / "station.ico").string().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_assets: %s\n", e.what());
        return 1;
    }
}
