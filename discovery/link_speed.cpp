#include "discovery/link_speed.h"

namespace ondira {

// Placeholder until the sysfs query lands.
std::string link_speed() { return "\u2014"; }

}  // namespace ondira
