#pragma once

namespace soakwell::posix {

// Whether anything here could play sound: a sound card's playback device (/dev/snd/pcmC*D*p), a
// PulseAudio or PipeWire server (PULSE_SERVER, or a server's socket in the user's runtime folder or the
// system's), or an ALSA set-up of the user's or the system's own (ASOUNDRC, ~/.asoundrc,
// /etc/asound.conf), which may send sound anywhere.
bool hasSoundOutput();

}  // namespace soakwell::posix
