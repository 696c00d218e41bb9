#pragma once
// The method channels between App and the host: the five of the product, and the UI engine's own
// channel on which the host asks App before the process ends.

#include <string_view>

namespace oq {

inline constexpr std::string_view kWindowChannel = "ostrelquillan/window";
inline constexpr std::string_view kMenuBarChannel = "ostrelquillan/menubar";
inline constexpr std::string_view kNotifyChannel = "ostrelquillan/notify";
inline constexpr std::string_view kFilterChannel = "ostrelquillan/filter";
inline constexpr std::string_view kQuestionsChannel = "ostrelquillan/questions";
inline constexpr std::string_view kLifecycleChannel = "ostrelquillan/lifecycle";

}  // namespace oq
