#pragma once

namespace scribble {

// SIGHUP, SIGTERM and SIGINT end the call: they raise a flag that every caller's line reports
// as carrier loss and make CarrierSignalDescriptor readable, so a door asleep in poll() wakes
// at once. SIGPIPE is caught as well, so a write to a line the caller closed fails with EPIPE
// instead of ending the door, and so is SIGXFSZ, so an append past the file-size limit the BBS
// set fails with EFBIG and takes the wall's error return. The handlers are caught, not
// ignored, so a program the door runs (the sysop's shell) starts with the default
// dispositions. Safe to call more than once.
void InstallCarrierSignals();

// True once one of those signals has arrived; it stays true for the rest of the run.
bool CarrierSignalled();

// Readable from the first of those signals on; -1 before InstallCarrierSignals.
int CarrierSignalDescriptor();

}  // namespace scribble
