# One INTERFACE target carries every compiler setting; every target links it.
add_library(ostrelquillan_options INTERFACE)
target_compile_features(ostrelquillan_options INTERFACE cxx_std_20)
target_compile_options(ostrelquillan_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast -Wnon-virtual-dtor
  $<$<BOOL:${OQ_WERROR}>:-Werror>)
target_compile_definitions(ostrelquillan_options INTERFACE
  QT_NO_KEYWORDS)

if(OQ_SANITIZE)
  target_compile_options(ostrelquillan_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(ostrelquillan_options INTERFACE -fsanitize=address,undefined)
endif()
