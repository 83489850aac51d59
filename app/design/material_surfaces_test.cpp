#include "app/design/material_surfaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/design/design_images.h"
#include "app/design/material_sprites.h"
#include "app/design/testing/pixel_probe.h"
#include "ui/engine/testing/messenger_pair.h"

namespace lumitrove::app {
namespace {

using Role = CrystalSurfaceRole;
using testing::Near;
using testing::ProbeCanvas;
using testing::StandInAssets;
using ui::Color;

// These constants are both the input of the factory and the source of the expected colours, so a
// change to a theme's palette moves both sides of a comparison together.
const TactileTheme kPlush(TactileMaterial::kPlush);
const TactileTheme kSatin(TactileMaterial::kSatin);
const TactileTheme kCrystal(TactileMaterial::kCrystal);
const TactileTheme kNature(TactileMaterial::kNature);
const TactileTheme kPaper(TactileMaterial::kPaper);
const TactileTheme kLeather(TactileMaterial::kLeather);

// Gives null when the decoration is of another type, which makes ASSERT_TRUE(As<T>(d)) a type
// check. The pointer is borrowed from `d`, so keep the reference in a variable if the result is
// used beyond one expression.
template <typename T>
const T* As(const ui::DecorationRef& d) {
  return dynamic_cast<const T*>(d.get());
}

// An empty optional means that the decoration asks for no clip of its own; the size of the box
// passed here is arbitrary.
bool HasClip(const ui::DecorationRef& d) { return d->ClipPath({0, 0, 100, 50}).has_value(); }

// The two surfaces differ in role, selection and variant at once, so the final comparison can show
// that only the selection leaves a trace.
TEST(SurfaceFactoryTest, SatinSelectionChangesOnlyTintBorderAndShadow) {
  const ui::DecorationRef plain = Surface(kSatin, 14);
  const ui::DecorationRef picked = Surface(kSatin, 14, Role::kRow, true, 3);
  // ASSERT rather than EXPECT, because both boxes are dereferenced right after.
  ASSERT_TRUE(plain.box());
  ASSERT_TRUE(picked.box());
  // These are copies, since the end of the test overwrites fields of `b` to cancel the expected
  // differences.
  ui::BoxDecoration a = *plain.box();
  ui::BoxDecoration b = *picked.box();
  EXPECT_EQ(a.border_radius, ui::BorderRadius::Circular(14));
  EXPECT_EQ(a.color, Color(0xFFFFFFFF).WithOpacity(0.3));
  ASSERT_TRUE(a.image);
  EXPECT_EQ(a.image->asset, "assets/images/rose-cushion.png");
  EXPECT_EQ(a.image->scale, 10);
  // The slice is measured after the scale is applied: a 1254 pixel image at scale 10 is 125.4
  // units wide, and 125.4 - 17 = 108.4. Each border is therefore 17 units, or 170 image pixels.
  EXPECT_EQ(a.image->center_slice, (ui::Rect{17, 17, 108.4, 108.4}));
  EXPECT_FALSE(a.image->color);
  EXPECT_FALSE(a.border);
  EXPECT_EQ(b.image->color, kSatin.selected());
  EXPECT_EQ(b.image->color_blend, ui::BlendMode::kModulate);
  EXPECT_EQ(b.border, ui::Border::All(kSatin.primary(), 1.5));
  // Offset and blur stay the same in both states; selection raises the shadow's opacity from 0.08
  // to 0.15.
  EXPECT_EQ(a.shadows,
            (std::vector<ui::BoxShadow>{{kSatin.primary().WithOpacity(0.08), {0, 4}, 12, 0}}));
  EXPECT_EQ(b.shadows,
            (std::vector<ui::BoxShadow>{{kSatin.primary().WithOpacity(0.15), {0, 4}, 12, 0}}));
  // Apart from those three the boxes are equal: role and variant change nothing.
  b.image->color.reset();
  // The blend mode has to be put back along with the colour, or the selected box would still
  // differ by its kModulate.
  b.image->color_blend = a.image->color_blend;
  b.border.reset();
  b.shadows = a.shadows;
  // Comparing the whole structs also catches a difference in a field that no line above mentions.
  EXPECT_EQ(a, b);
}

TEST(SurfaceFactoryTest, CrystalRowsAlternateAndSelectedRowsAreMint) {
  // For rows an even variant gives blue and an odd one pink, but selection is looked at first:
  // variants 0 and 3 both turn mint. The selected tile and pill entries show that those roles keep
  // their sprite when selected.
  const struct {
    Role role;
    bool selected;
    int variant;
    const char* sprite;
  } cases[] = {
      {Role::kRow, false, 0, "crystal-row-blue"},
      {Role::kRow, false, 2, "crystal-row-blue"},
      {Role::kRow, false, 4, "crystal-row-blue"},
      {Role::kRow, false, 1, "crystal-row-pink"},
      {Role::kRow, false, 3, "crystal-row-pink"},
      {Role::kRow, true, 0, "crystal-row-mint"},
      {Role::kRow, true, 3, "crystal-row-mint"},
      {Role::kTile, true, 1, "crystal-tile-lavender"},
      {Role::kTile, false, 0, "crystal-tile-lavender"},
      {Role::kMintTile, true, 0, "crystal-tile-mint"},
      {Role::kPill, true, 0, "crystal-pill-pink"},
      {Role::kBluePill, false, 0, "crystal-pill-blue"},
      {Role::kNavigation, false, 0, "crystal-nav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sprite);
    const ui::DecorationRef d = Surface(kCrystal, 30, c.role, c.selected, c.variant);
    const auto* raster = As<CrystalRasterDecoration>(d);
    ASSERT_TRUE(raster);
    EXPECT_EQ(raster->AssetPath(), ImageAsset(c.sprite));
    // This compares with the same table the factory reads, so it proves the lookup and not the
    // numbers; the literal rectangle after the loop pins one entry by value.
    EXPECT_EQ(raster->SourceRect(), *FindSprite(kCrystalSprites, c.sprite));
    EXPECT_FALSE(HasClip(d)) << "crystal never clips to the radius";
  }
  EXPECT_EQ(CrystalSpriteFor(Role::kRow, false, 0).rect, (ui::Rect{7, 198, 2053, 566}));
  // The default role is a panel, which has its own decoration type. Unlike the sprites above, it
  // carries the radius it was asked for.
  const ui::DecorationRef panel = Surface(kCrystal, 30);
  ASSERT_TRUE(As<CrystalPanelDecoration>(panel));
  EXPECT_EQ(As<CrystalPanelDecoration>(panel)->radius(), 30);
}

TEST(SurfaceFactoryTest, EachMaterialAnswersWithItsDecoration) {
  EXPECT_TRUE(As<FluffySurfaceDecoration>(Surface(kPlush, 18, Role::kRow, true, 5)));
  EXPECT_TRUE(Surface(kPlush, 18, Role::kRow, true, 5) == Surface(kPlush, 18, Role::kRow, true, 1))
      << "plush ignores the variant";
  // Paper rows must stay unequal here because the variant picks their sprite: treating 1 and 2 as
  // equal could leave the wrong one on screen.
  EXPECT_FALSE(Surface(kPaper, 18, Role::kRow, false, 1) ==
               Surface(kPaper, 18, Role::kRow, false, 2));
  for (const TactileTheme& theme : {kNature, kPaper, kLeather}) {
    const ui::DecorationRef d = Surface(theme, 21, Role::kPill, true, 7);
    const auto* preview = As<PreviewMaterialDecoration>(d);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->theme(), theme);
    EXPECT_EQ(preview->role(), Role::kPill);
    EXPECT_EQ(preview->radius(), 21);
    EXPECT_TRUE(preview->selected());
    EXPECT_EQ(preview->variant(), 7);
    // Radius 21 is more than half of the height of 40. The expected path is built from the same
    // numbers, so the clip has to match whatever the toolkit's rounded rectangle makes of such a
    // radius.
    EXPECT_EQ(*d->ClipPath({0, 0, 80, 40}),
              ui::Path().AddRRect(ui::RRect::FromRectAndRadius({0, 0, 80, 40}, 21)));
  }
}

// The card has the same radius of 22 in each material tried here, while the decoration type
// follows the material: plush has a card of its own, and crystal, satin and paper reuse their
// ordinary panel.
TEST(SurfaceFactoryTest, SubscriptionSurfaceFollowsTheMaterial) {
  const ui::DecorationRef plush = SubscriptionSurface(kPlush);
  ASSERT_TRUE(As<FluffySubscriptionDecoration>(plush));
  EXPECT_EQ(*plush->ClipPath({0, 0, 300, 120}),
            ui::Path().AddRRect(ui::RRect::FromRectAndRadius({0, 0, 300, 120}, 22)));
  const ui::DecorationRef crystal = SubscriptionSurface(kCrystal);
  ASSERT_TRUE(As<CrystalPanelDecoration>(crystal));
  EXPECT_EQ(As<CrystalPanelDecoration>(crystal)->radius(), 22);
  const ui::DecorationRef satin = SubscriptionSurface(kSatin);
  ASSERT_TRUE(satin.box());
  EXPECT_EQ(satin.box()->border_radius, ui::BorderRadius::Circular(22));
  EXPECT_EQ(satin.box()->image->asset, "assets/images/rose-cushion.png");
  const ui::DecorationRef paper = SubscriptionSurface(kPaper);
  ASSERT_TRUE(As<PreviewMaterialDecoration>(paper));
  EXPECT_EQ(As<PreviewMaterialDecoration>(paper)->role(), Role::kPanel);
  EXPECT_EQ(As<PreviewMaterialDecoration>(paper)->radius(), 22);
}

// Width over height decides for panels: 3.5 gives the row sprite, 3.0 the pill, 1.0 and 0.9 the
// tile, and 0.8 the upright panel. The other roles get boxes whose ratio would pick something
// else, an 80 by 100 box for a row for example, to show that the role outweighs the shape.
TEST(SpriteChoiceTest, PlushPanelsPickTheirSpriteByAspectRatio) {
  EXPECT_EQ(FluffySpriteFor(Role::kPanel, false, {350, 100}), "lavender-fluffy-row");
  EXPECT_EQ(FluffySpriteFor(Role::kPanel, false, {300, 100}), "lavender-fluffy-pill");
  EXPECT_EQ(FluffySpriteFor(Role::kPanel, false, {100, 100}), "lavender-fluffy-tile");
  EXPECT_EQ(FluffySpriteFor(Role::kPanel, false, {90, 100}), "lavender-fluffy-tile");
  EXPECT_EQ(FluffySpriteFor(Role::kPanel, false, {80, 100}), "lavender-fluffy-panel");
  EXPECT_EQ(FluffySpriteFor(Role::kRow, true, {80, 100}), "lavender-fluffy-row-mint");
  EXPECT_EQ(FluffySpriteFor(Role::kNavigation, true, {80, 100}), "lavender-fluffy-row");
  EXPECT_EQ(FluffySpriteFor(Role::kBluePill, false, {80, 100}), "lavender-fluffy-pill");
  EXPECT_EQ(FluffySpriteFor(Role::kMintTile, false, {400, 100}), "lavender-fluffy-tile-mint");
  // Tiles lose the bottom 78 pixels of their rectangle; other sprites keep theirs.
  EXPECT_EQ(FluffySpriteSource("lavender-fluffy-tile"), (ui::Rect{79, 195, 1556, 679}));
  // Rectangles are left, top, right, bottom. The bottom of 737 is what remains of 815 after the 78
  // pixels are taken off.
  EXPECT_EQ(FluffySpriteSource("lavender-fluffy-tile-mint"), (ui::Rect{56, 189, 1584, 737}));
  EXPECT_EQ(FluffySpriteSource("lavender-fluffy-row"), (ui::Rect{58, 116, 2109, 581}));
}

TEST(SpriteChoiceTest, PreviewMaterialsPickTheirSpriteByRole) {
  using M = TactileMaterial;
  // Paper uses all three inputs: row variant 3 is paper-panel, variant 4 is paper-blue, and
  // selecting variant 4 makes it paper-mint. In nature a selected row with an odd variant still
  // gets the plain panel.
  const struct {
    M material;
    Role role;
    bool selected;
    int variant;
    const char* sprite;
  } cases[] = {
      {M::kNature, Role::kTile, false, 0, "nature-location"},
      {M::kNature, Role::kMintTile, false, 0, "nature-route"},
      {M::kNature, Role::kRow, true, 1, "nature-panel"},
      {M::kNature, Role::kNavigation, false, 0, "nature-panel"},
      {M::kPaper, Role::kRow, false, 3, "paper-panel"},
      {M::kPaper, Role::kRow, false, 4, "paper-blue"},
      {M::kPaper, Role::kRow, true, 4, "paper-mint"},
      {M::kPaper, Role::kMintTile, false, 0, "paper-mint"},
      {M::kPaper, Role::kNavigation, false, 0, "paper-mint"},
      {M::kPaper, Role::kBluePill, false, 0, "paper-blue"},
      {M::kPaper, Role::kPill, false, 0, "paper-panel"},
      {M::kPaper, Role::kTile, false, 0, "paper-panel"},
      {M::kLeather, Role::kTile, false, 0, "leather-tile"},
      {M::kLeather, Role::kMintTile, false, 0, "leather-tile"},
      {M::kLeather, Role::kRow, false, 0, "leather-row"},
      {M::kLeather, Role::kNavigation, false, 0, "leather-row"},
      {M::kLeather, Role::kBluePill, false, 0, "leather-pill"},
      {M::kLeather, Role::kPanel, false, 0, "leather-panel"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PreviewSpriteFor(c.material, c.role, c.selected, c.variant), c.sprite)
        << TactileMaterialName(c.material) << " variant " << c.variant;
  }
}

TEST(SpriteChoiceTest, PanelAndPaperSpritesAreCroppedToTheirMiddleAndCoverFitted) {
  // leather-panel is 1165 by 1141: deflated by 0.18 * 1141, then cut to a 2 : 1 box.
  const ui::Rect r = PreviewSpriteSource("leather-panel", {200, 100});
  // The inset comes from the shorter side and applies to all four: 0.18 * 1141 = 205.38 leaves
  // 754.24 by 730.24. A 2 : 1 box then keeps the full width and cuts the height to 377.12.
  const double inset = 0.18 * 1141;
  EXPECT_DOUBLE_EQ(r.width(), 1165 - 2 * inset);
  EXPECT_NEAR(r.height(), r.width() / 2, 1e-9);
  // Both cuts are symmetric, so the crop keeps the centre of the sprite's rectangle, here 627.5 by
  // 628.5 from the edges 45, 1210, 58 and 1199.
  EXPECT_NEAR(r.center().dx, (45 + 1210) / 2.0, 1e-9);
  EXPECT_NEAR(r.center().dy, (58 + 1199) / 2.0, 1e-9);
  EXPECT_NE(PreviewSpriteSource("paper-blue", {100, 100}),
            *FindSprite(kPreviewSprites, "paper-blue"));
  // Location and route sprites and the leather pieces with their own stitch are shown whole.
  for (const char* whole : {"nature-location", "nature-route", "leather-row", "leather-tile"}) {
    // The 5 : 1 box is far from the shape of a tile, so a cover fit applied by mistake would
    // change the rectangle and fail here.
    EXPECT_EQ(PreviewSpriteSource(whole, {300, 60}), *FindSprite(kPreviewSprites, whole)) << whole;
  }
}

// Three sizes cover both ends and the middle. The frame scale falls as the shorter side grows, 20,
// 12 and 8 for sides of 40, 100 and 200, while the inset rises from 3.5 and stays at 6.
TEST(CrystalPanelGeometryTest, ScaleInsetAndRadiusFollowTheShorterSide) {
  const CrystalPanelGeometry small = CrystalPanelGeometryFor({40, 40}, 18);
  EXPECT_EQ(small.frame_scale, 20);
  EXPECT_EQ(small.inset, 3.5);
  EXPECT_EQ(small.radius, 18);
  // The inner radius is the outer one less the inset, 18 - 3.5, which keeps the two curves
  // concentric. The middle case gives 50 - 6 = 44 in the same way.
  EXPECT_EQ(small.inner_radius, 14.5);
  const CrystalPanelGeometry large = CrystalPanelGeometryFor({200, 200}, 9);
  // A large panel raises a radius that is too small for it: 9 was asked for and 32 is used.
  EXPECT_EQ(large.radius, 32);
  EXPECT_EQ(large.frame_scale, 8);
  EXPECT_EQ(large.inset, 6);
  // The frame is larger than the box, by 15 / 8 = 1.875 on the left and right and by 12 at the top
  // and bottom. The outer clip cuts this overhang off.
  EXPECT_EQ(large.frame, (ui::Rect{-15.0 / 8, -12, 200 + 15.0 / 8, 212}));
  const CrystalPanelGeometry middle = CrystalPanelGeometryFor({300, 100}, 60);
  EXPECT_EQ(middle.frame_scale, 12);
  EXPECT_EQ(middle.radius, 50) << "clamped to half the shorter side";
  EXPECT_EQ(middle.inner_radius, 44);
}

// Painting with stand-in images of plain colours, so probes can tell which image shows where.
class SurfacePaintTest : public ::testing::Test {
 protected:
  // The default offset leaves a margin of 10 around the box, so that shadows and overhang can be
  // probed outside it. Probes are in canvas coordinates, hence the `10 +` in the tests.
  static void Paint(const ui::DecorationRef& decoration, ui::Size size, ProbeCanvas& canvas,
                    ui::Offset at = {10, 10}) {
    // Each call makes a new painter. As a painter keeps the images it has resolved, this is what
    // lets a second Paint of the same decoration find an image that was put in after the first.
    auto painter = decoration->CreateBoxPainter([] {});
    painter->Paint(canvas.canvas(), at, size);
  }
  // The test framework builds a new fixture for each test, so a test has to put in the images it
  // wants to see; whatever it leaves out counts as missing.
  StandInAssets assets_;
};

TEST_F(SurfacePaintTest, NineSliceKeepsTheSatinCornersWhenStretched) {
  // Corners red, top and bottom edges green, the middle blue, at 10 image pixels per unit.
  const Color red(0xFFFF0000), green(0xFF00FF00), blue(0xFF0000FF);
  assets_.Put("rose-cushion", 1254, 1254, blue,
              {{{0, 0, 170, 170}, red},
               {{1084, 0, 1254, 170}, red},
               {{0, 1084, 170, 1254}, red},
               {{1084, 1084, 1254, 1254}, red},
               {{170, 0, 1084, 170}, green},
               {{170, 1084, 1084, 1254}, green}});
  ProbeCanvas canvas({320, 120}, 2);
  // The small radius of 2 keeps the rounded clip away from the corner probes.
  Paint(Surface(kSatin, 2), {300, 100}, canvas);
  EXPECT_PRED3(Near, canvas.At(10 + 8, 10 + 8), red, 2);
  EXPECT_PRED3(Near, canvas.At(10 + 16, 10 + 16), red, 2) << "corner keeps 17 units";
  EXPECT_PRED3(Near, canvas.At(10 + 19, 10 + 50), blue, 2);
  EXPECT_PRED3(Near, canvas.At(10 + 150, 10 + 8), green, 2);
  EXPECT_PRED3(Near, canvas.At(10 + 150, 10 + 50), blue, 2);
  EXPECT_PRED3(Near, canvas.At(10 + 292, 10 + 92), red, 2);
}

TEST_F(SurfacePaintTest, SelectedSatinIsTintedWithTheSelectedColour) {
  // Modulate multiplies image and tint, so a white image gives back exactly the tint and can be
  // compared with the theme's colour.
  assets_.Put("rose-cushion", 1254, 1254, Color(0xFFFFFFFF));
  ProbeCanvas plain({220, 120}, 1);
  Paint(Surface(kSatin, 18), {200, 100}, plain);
  ProbeCanvas picked({220, 120}, 1);
  Paint(Surface(kSatin, 18, Role::kRow, true), {200, 100}, picked);
  EXPECT_PRED3(Near, plain.At(110, 60), Color(0xFFFFFFFF), 1);
  EXPECT_PRED3(Near, picked.At(110, 60), kSatin.selected(), 2);
  EXPECT_PRED3(Near, picked.At(10.5, 60), kSatin.primary(), 40) << "1.5 px border";
}

TEST_F(SurfacePaintTest, CrystalPanelShowsAnInsetOfTheFrameOverTheCushion) {
  const Color cushion(0xFFD8C8F0), frame(0xFFFF0000);
  assets_.Put("lavender-cushion", 400, 300, cushion);
  assets_.Put("crystal-frame", 1430, 1100, frame);
  // The expected insets are those of the geometry test for the same sides, checked here on real
  // pixels.
  for (const auto& [side, inset] : {std::pair{200.0, 6.0}, std::pair{40.0, 3.5}}) {
    SCOPED_TRACE(side);
    ProbeCanvas canvas({side + 20, side + 20}, 4);
    Paint(MakeDecoration<CrystalPanelDecoration>(18), {side, side}, canvas);
    const double mid = 10 + side / 2;
    EXPECT_PRED3(Near, canvas.At(10 + inset / 2, mid), frame, 2);
    EXPECT_PRED3(Near, canvas.At(10 + inset + 1, mid), cushion, 2);
    EXPECT_PRED3(Near, canvas.At(mid, mid), cushion, 2);
    // On the 200 box the frame begins 1.875 left of the edge, at 8.125, so without the clip this
    // point would be red.
    EXPECT_EQ(canvas.At(9, mid), Color(0)) << "the frame's overhang is clipped";
    EXPECT_EQ(canvas.At(10.5, 10.5), Color(0)) << "rounded corner";
  }
}

TEST_F(SurfacePaintTest, PlushTilesAreClippedAndOtherSpritesAreNot) {
  const Color fleece(0xFFCDB8EC);
  for (const SpriteRect& s : kPlushSprites) assets_.Put(std::string(s.name), 2200, 1600, fleece);
  ProbeCanvas tile({120, 120}, 2);
  // A square panel picks the tile sprite, and the 350 by 100 one further down picks the row. Both
  // are made with the same arguments, so the size alone decides whether there is a clip.
  Paint(MakeDecoration<FluffySurfaceDecoration>(18, Role::kPanel, false), {100, 100}, tile);
  EXPECT_PRED3(Near, tile.At(60, 60), fleece, 2);
  // Clipped to radius 25: the corner pixel shows only the faint shadow, not the sprite.
  EXPECT_LT(tile.At(10.5, 10.5).alpha(), 40);
  ProbeCanvas row({370, 120}, 2);
  Paint(MakeDecoration<FluffySurfaceDecoration>(18, Role::kPanel, false), {350, 100}, row);
  EXPECT_PRED3(Near, row.At(10.5, 10.5), fleece, 2) << "the row sprite is not clipped";
}

TEST_F(SurfacePaintTest, PreviewSurfaceWithoutItsImageStillShowsFillTintAndRim) {
  // No paper-mint image at all: the card fill, the selected tint and the ink rim remain.
  ProbeCanvas before({220, 80}, 2);
  const ui::DecorationRef row =
      MakeDecoration<PreviewMaterialDecoration>(kPaper, Role::kRow, 18, true, 0);
  Paint(row, {200, 60}, before);
  // The expected colour is composed by hand: the selected colour at 0.22 opacity over the opaque
  // card colour, read at the centre of the box, far from the rim.
  EXPECT_PRED3(Near, before.At(110, 40), kPaper.selected().WithOpacity(0.22).Over(kPaper.card()),
               2);
  EXPECT_PRED3(Near, before.At(110, 10.8), kPaper.ink().WithOpacity(0.85).Over(kPaper.card()), 3);
  // With the image, it shows under the tint.
  assets_.Put("paper-mint", 1254, 1254, Color(0xFF00FF00));
  // The decoration is the same object as before; the new painter looks the image up again. The
  // opaque image hides the card fill, so green takes the card's place under the tint.
  ProbeCanvas after({220, 80}, 2);
  Paint(row, {200, 60}, after);
  EXPECT_PRED3(Near, after.At(110, 40), kPaper.selected().WithOpacity(0.22).Over(Color(0xFF00FF00)),
               2);
}

TEST_F(SurfacePaintTest, CrystalRowIsStretchedWithoutCorners) {
  assets_.Put("crystal-row-blue", 2100, 640, Color(0xFF8899FF));
  ProbeCanvas canvas({220, 80}, 1);
  // Radius 18 is passed and has no effect: a corner rounded by that much would leave the probe at
  // half a unit from both edges empty.
  Paint(Surface(kCrystal, 18, Role::kRow), {200, 60}, canvas);
  EXPECT_PRED3(Near, canvas.At(10.5, 10.5), Color(0xFF8899FF), 2);
}

TEST_F(SurfacePaintTest, LeatherPanelGetsRimsAndStitching) {
  ProbeCanvas canvas({220, 140}, 4);
  Paint(MakeDecoration<PreviewMaterialDecoration>(kLeather, Role::kPanel, 18, false, 0), {200, 120},
        canvas);
  // The stitch line runs 6 in from the edge; along the top edge some probes hit thread and some
  // the gaps between dashes.
  int thread = 0, gap = 0;
  // Forty probes half a unit apart cover 20 units of the top stitch line, enough to cross dashes
  // and gaps wherever the pattern starts.
  for (double x = 40; x < 60; x += 0.5) {
    const Color c = canvas.At(x, 10 + 6);
    if (Near(c, Color(0xFFE8C79B), 40)) {
      ++thread;
    } else if (Near(c, kLeather.card(), 10)) {
      // Points that match neither colour, such as blended dash ends, count for neither side, so
      // the two totals need not add up to 40.
      ++gap;
    }
  }
  EXPECT_GT(thread, 8);
  EXPECT_GT(gap, 8);
  EXPECT_PRED3(Near, canvas.At(110, 70), kLeather.card(), 2) << "card fill without the image";
}

TEST_F(SurfacePaintTest, PlushSubscriptionCardWithZeroHeightPaintsOnlyItsBase) {
  ProbeCanvas without({240, 60}, 1);
  Paint(MakeDecoration<FluffySubscriptionDecoration>(), {200, 0}, without, {20, 30});
  // The texture is black so that a single stray tile on the pale base would make the two canvases
  // differ. It is put in after the first canvas is painted, which gives the picture without it.
  assets_.Put("lavender-fluffy-tile", 1640, 840, Color(0xFF000000));
  ProbeCanvas with_texture({240, 60}, 1);
  Paint(MakeDecoration<FluffySubscriptionDecoration>(), {200, 0}, with_texture, {20, 30});
  EXPECT_TRUE(with_texture.SameAs(without));
  // With a height the texture is tiled over the pale fill at about half opacity.
  ProbeCanvas card({240, 160}, 1);
  Paint(MakeDecoration<FluffySubscriptionDecoration>(), {200, 120}, card);
  // An alpha of 0x7A is 122 / 255, about 0.48, so the red channel 0xF2 (242) darkens to about 126.
  EXPECT_PRED3(Near, card.At(110, 70), Color(0x7A000000).Over(Color(0xFFF2E9FA)), 2);
}

TEST_F(SurfacePaintTest, PreviewPowerStretchesThePowerSprite) {
  for (const TactileTheme& theme : {kNature, kPaper, kLeather}) {
    // raster() returns by value, so the result outlives the temporary decoration it is called on.
    const CrystalRasterDecoration raster = PreviewPowerDecoration(theme).raster();
    EXPECT_EQ(raster.AssetPath(), theme.PowerAsset());
    EXPECT_EQ(raster.SourceRect(),
              *FindSprite(kPreviewSprites, std::string(theme.stem()) + "-power"));
  }
}

// In a window images are decoded in the background: every material's painter draws without
// its images at first and asks for a repaint as they arrive, which then shows them.
TEST_F(SurfacePaintTest, InAWindowEachPainterRepaintsAsItsImagesArrive) {
  const Color stand_in(0xFF20C040);
  // The three tables are arrays of different lengths; copying them into vectors gives them one
  // type that a single loop can walk.
  for (const auto& sprites :
       {std::vector<SpriteRect>(std::begin(kCrystalSprites), std::end(kCrystalSprites)),
        std::vector<SpriteRect>(std::begin(kPlushSprites), std::end(kPlushSprites)),
        std::vector<SpriteRect>(std::begin(kPreviewSprites), std::end(kPreviewSprites))}) {
    for (const SpriteRect& s : sprites) assets_.Put(std::string(s.name), 2200, 1600, stand_in);
  }
  for (const char* name : {"lavender-cushion", "crystal-frame", "rose-cushion"}) {
    assets_.Put(name, 1254, 1254, stand_in);
  }
  struct Case {
    const char* name;
    ui::DecorationRef decoration;
  };
  const std::vector<Case> cases = {
      {"crystal row", Surface(kCrystal, 14, Role::kRow)},
      {"crystal panel", Surface(kCrystal, 18, Role::kPanel)},
      {"plush panel", Surface(kPlush, 18, Role::kPanel)},
      {"plush subscription card", SubscriptionSurface(kPlush)},
      {"satin row", Surface(kSatin, 14, Role::kRow)},
      {"nature location", Surface(kNature, 18, Role::kRow)},
      {"leather power", MakeDecoration<PreviewPowerDecoration>(kLeather)},
  };
  ui::SetBackgroundImageDecoding(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An image left in the cache by an earlier case or test would show in the first paint, and the
    // wait below would then see no change.
    ui::ImageCache::Instance().Clear();  // nothing decoded yet
    int changes = 0;
    // The callback writes to `changes` by reference, so the counter is declared before the painter
    // and outlives it. The same painter serves all the passes of a case, as it does in a window.
    auto painter = c.decoration->CreateBoxPainter([&changes] { ++changes; });
    ProbeCanvas first({220, 120}, 1);
    painter->Paint(first.canvas(), {10, 10}, ui::Size{200, 100});
    // Each time the painter asks for a repaint, it paints again.
    int painted = 0;
    bool shown = false;
    // EXPECT and not ASSERT: a failed ASSERT would return from the test and leave background
    // decoding on for the tests that follow.
    EXPECT_TRUE(ui::testing::RunMainLoopUntil([&] {
      if (!shown && changes > painted) {
        // Several arrivals between two polls are answered by one paint. If the centre still looks
        // the same after it, the loop waits for the next request.
        painted = changes;
        ProbeCanvas again({220, 120}, 1);
        painter->Paint(again.canvas(), {10, 10}, ui::Size{200, 100});
        shown = again.At(110, 60) != first.At(110, 60);
      }
      return shown;
    }));
  }
  ui::SetBackgroundImageDecoding(false);
}

TEST_F(SurfacePaintTest, InAWindowAMissingImageIsRememberedWhenItsDecodeEnds) {
  // A name remembered from an earlier test would end the wait at once and spoil the exact
  // comparison below.
  ClearMissingDesignImages();
  ui::SetBackgroundImageDecoding(true);
  // The spec comes back at once although the image does not exist. The failure is recorded later,
  // while the main loop runs, so the list has to be polled.
  const ui::ImageSpec params = DesignImage("assets/images/nowhere.png");
  EXPECT_EQ(params.asset, "assets/images/nowhere.png");
  EXPECT_TRUE(ui::testing::RunMainLoopUntil([] { return !MissingDesignImages().empty(); }));
  EXPECT_EQ(MissingDesignImages(), std::vector<std::string>{"assets/images/nowhere.png"});
  // Both process-wide states, the decoding mode and the list of missing images, are put back for
  // later tests.
  ui::SetBackgroundImageDecoding(false);
  ClearMissingDesignImages();
}

}  // namespace
}  // namespace lumitrove::app
