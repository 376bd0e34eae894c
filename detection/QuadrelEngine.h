// The movie engine over the media library: AVICompositeMStreamIO, FrameSMSIterator,
// ImgPrevDiffDistADThreshOP, ImgDIBConverter and ImgJPEGIO.
#pragma once

#include "detection/MovieEngine.h"

#include <memory>

std::unique_ptr<IMovieEngine> makeQuadrelEngine();
