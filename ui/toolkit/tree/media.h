#pragma once

// What the window tells the screens: its size, the text scale, the insets that system bars
// and the on-screen keyboard take, and the device scale.

#include "ui/toolkit/tree/framework.h"

namespace lumitrove::ui {

struct MediaData {
  Size size{};
  double text_scale = 1;
  double device_scale = 1;
  // Room taken by system bars at the edges.
  EdgeInsets padding{};
  // Room taken by an on-screen keyboard.
  EdgeInsets view_insets{};
  friend bool operator==(const MediaData&, const MediaData&) = default;
};

struct MediaQuery {
  MediaData data{};
  WidgetRef child{};
  Key key{};
  bool UpdateShouldNotify(const MediaQuery& old) const { return !(old.data == data); }
  // The nearest media data (registering a dependency), or defaults without a scope.
  static const MediaData& Of(BuildContext& context) {
    static const MediaData kDefaults{};
    const MediaQuery* scope = context.DependOn<MediaQuery>();
    return scope ? scope->data : kDefaults;
  }
};

}  // namespace lumitrove::ui
