#include "assets/embedded.h"

#include "assets/lookup.h"

namespace velk::assets {

namespace generated {
// Written by tools/embed_assets from the built web client.
std::span<const Asset> table();
}  // namespace generated

std::span<const Asset> all() { return generated::table(); }

const Asset* find(std::string_view path) { return findIn(generated::table(), path); }

}  // namespace velk::assets
