#pragma once

// Where the power ring's bright arcs and dots sit. The ring's painter and the application icon,
// which the asset program draws from the same ring, share them.
namespace lumitrove::app {

// The four bright arcs of the track as (start, sweep) in radians, clockwise from +x.
struct RingArc {
  double start;
  double sweep;
};
inline constexpr RingArc kPowerRingArcs[4] = {
    {-1.4607963267948965, 1.9477874452256718},
    {0.7854866776461628, 1.7278759594743864},
    {3.1730970943744055, 1.6336281798666925},
    {5.183716392671873, 0.9424777960769379},
};
// The angles of the six dots on the outer ring.
inline constexpr double kPowerRingDotAngles[6] = {-1.5707963267948966, 0,
                                                  1.5707963267948966,  3.141592653589793,
                                                  0.8168140899333463,  3.958406743523139};

}  // namespace lumitrove::app
