#pragma once
#include "platform/libimage.h"
#include "platform/liblabel.h"

// The mouse handlers of the viewer. The right button drags window and level, the middle button
// shows the magnifier, and the left button does what the current tool (Viewer().CurrentTool)
// selects: pan, magnifier, the crop rectangle, the window/level rectangle, the body-part rectangle
// or a side marker. Moving without a button shows the comment box in the bottom band of the
// viewer. Coordinates are pixels of the active viewer; buttons 1 left, 2 right, 4 middle (any
// other value, two buttons too, does nothing). The drag state lives in Viewer().
namespace ViewerTools {

void DoMouseDownEvent(int button, int shift, int x, int y);
void DoMouseMoveEvent(int button, int shift, int x, int y);
void DoMouseUpEvent(int button, int shift, int x, int y);

// mode 1 starts the magnifier at (x, y), 2 moves it, 3 ends it.
void MagnifierTool(int mode, int x, int y);
// Places the magnifier under the pointer, showing the image point under it in its middle.
void MoveMagnifier(int x, int y);

// Window/level drag factor: 4 for an image with Bits Stored 16, else 1.
int WindowLevelDragFactor(const LibImage &image);

// Gives the image the toolkit's default window of the pixels inside the rectangle (drawn in
// viewer pixels), stores it in (0028,1050)/(0028,1051) and its window/level label. The rectangle
// is clipped to the displayed picture and bound to the image (its coordinates are then pixels of
// the image matrix). RGB images are left as they are.
void ReCalculateWL(const LibImagePtr &image, const LibLabelPtr &rectangle, bool bindToImage);

} // namespace ViewerTools
