// Placeholder until the description shortener lands.
#include "provider/shorten.h"

namespace tersify {

void shorten_description(std::string&, uint64_t) {}

}  // namespace tersify
