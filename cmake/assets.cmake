# The web client, built by Vite into frontend/dist, embedded as a generated
# table of path, bytes and MIME type. Filled in by the foundation work.
add_library(velk_assets STATIC ${CMAKE_SOURCE_DIR}/src/empty.cpp)
target_include_directories(velk_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
