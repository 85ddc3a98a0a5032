/*
 * Decodes one picture through a SourceImageLoader made for this single call.
 */
#include "imagefiles/decode/load_image.h"

#include "imagefiles/decode/source_image_loader.h"

namespace vitralis {

LoadedImage LoadSourceImage(const std::string& fileName, const std::function<void()>& dispatchEvents)
{
    SourceImageLoader loader;
    return loader.Load(fileName, dispatchEvents);
}

}  // namespace vitralis
