#pragma once

#include <string>
#include <string_view>

#include "app/design/accent_theme.h"

namespace lumitrove::app {

// What an image-based surface is used for; it decides the sprite a material draws.
enum class CrystalSurfaceRole { kPanel, kTile, kMintTile, kRow, kPill, kBluePill, kNavigation };

// The material of the current theme as the screens see it: its colours, its layout family and
// the page and power-button images.
class TactileTheme {
 public:
  explicit TactileTheme(TactileMaterial material) : material_(material) {}

  TactileMaterial material() const { return material_; }

  ui::Color primary() const { return colors().primary; }
  ui::Color selected() const { return colors().selected; }
  ui::Color paper() const { return colors().paper; }
  ui::Color card() const { return colors().card; }
  ui::Color ink() const { return colors().ink; }
  ui::Color muted() const { return colors().muted; }

  // Plush and crystal share their colours and the lavender page.
  bool IsPlush() const {
    return material_ == TactileMaterial::kPlush || material_ == TactileMaterial::kCrystal;
  }
  // Every material but satin is drawn to the taller image-based dimensions.
  bool UsesReferenceLayout() const { return material_ != TactileMaterial::kSatin; }

  // The file-name stem of the material's images.
  std::string_view stem() const;
  std::string BackgroundAsset() const;
  std::string PowerAsset() const;

  friend bool operator==(const TactileTheme&, const TactileTheme&) = default;

 private:
  const MaterialColors& colors() const { return MaterialColorsOf(material_); }

  TactileMaterial material_;
};

// Images are addressed by these paths relative to the application's asset directory.
inline constexpr std::string_view kImageAssetPrefix = "assets/images/";

std::string ImageAsset(std::string_view name);  // kImageAssetPrefix + name + ".png"

}  // namespace lumitrove::app
