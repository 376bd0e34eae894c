// Everything of the media model in one include.
#pragma once

#include "media/AudioFrame.h"
#include "media/ColorMap.h"
#include "media/Image.h"
#include "media/Matrix.h"
#include "media/MediaObject.h"
#include "media/PtrContainers.h"
#include "media/Vector.h"
#include "media/Viewport.h"
#include "media/allocate.h"
#include "media/exceptionCode.h"
#include "media/types.h"
