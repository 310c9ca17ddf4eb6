// What the platforms' interrupt handlers share (platform/common/interrupt.cpp).
#pragma once

namespace plat::detail {

// Keeps the first interrupt's signal number; later ones change nothing.
void NoteInterrupt(int sig);
// Runs every registered waker, and every later one at its registration.
void RunWakers();

} // namespace plat::detail
