#pragma once
// The five method channels between App and the host.

#include <string_view>

namespace oq {

inline constexpr std::string_view kWindowChannel = "ostrelquillan/window";
inline constexpr std::string_view kMenuBarChannel = "ostrelquillan/menubar";
inline constexpr std::string_view kNotifyChannel = "ostrelquillan/notify";
inline constexpr std::string_view kFilterChannel = "ostrelquillan/filter";
inline constexpr std::string_view kQuestionsChannel = "ostrelquillan/questions";

}  // namespace oq
