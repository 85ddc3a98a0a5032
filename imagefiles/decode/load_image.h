// Loading the source picture, with every library failure turned into a result.
#pragma once

#include <functional>
#include <string>

#include "imagefiles/readers/loaded_image.h"

namespace vitralis {

// The file decoded in colour, in a decode child of its own (see SourceImageLoader to keep
// one ready). The declared size is read from the header first, so that a small file
// announcing a huge picture is refused before the decoder allocates for it; a file cut
// short is refused too, since decoders fill the missing part with grey and report success.
// A decoder that crashes, or runs out of the memory or time its child is given, makes the
// file Unreadable. `dispatchEvents`, when set, is called every few milliseconds meanwhile.
LoadedImage LoadSourceImage(const std::string& fileName, const std::function<void()>& dispatchEvents = {});

}  // namespace vitralis
