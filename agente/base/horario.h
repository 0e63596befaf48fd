// Dates as the agent writes them into its state.
#pragma once

#include <ctime>
#include <string>

namespace tessora {

/// A moment as RFC 3339 with whole seconds and the offset of `local` (its local time), or "Z" when
/// the local time is UTC: 2025-03-14T09:26:53-03:00.
std::string horarioRFC3339(std::time_t momento, const std::tm& local);

}  // namespace tessora
