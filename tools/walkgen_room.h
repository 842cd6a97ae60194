/* walkgen_room — an ordinary room as the background of a walk, instead of
 * the green backdrop.
 *
 * A room is a wall seen straight on and a floor in perspective below it.
 * The wall is painted, striped, papered with a small motif, bare painted
 * brick, or panelled in wood up to a rail; on it stand a door, a bookcase,
 * a window with curtains, a radiator, pictures, a clock and a light switch,
 * some of them, wherever they fit; a skirting board runs along the bottom.
 * The floor is boards (running across or towards the camera), tiles or
 * carpet. Soft light falls from one side, the corners are darker, and the
 * wall's foot and the floor next to it lie in a little shadow.
 *
 * Everything follows from the room number, so one number is always the
 * same room, and the colours are those of ordinary rooms: beige, grey,
 * white, brown, with some colour in the objects. What makes a room hard to
 * segment is there on purpose: walls, doors and floors close to the
 * colours of clothes, skin and shoes; fine stripes, seams, grain and carpet
 * pile that sensor noise and compression make flicker. What a room never
 * has is the key colour: any pixel that comes out near it is greyed. */
#ifndef WALKGEN_ROOM_H
#define WALKGEN_ROOM_H

#include <cstdint>
#include <vector>

namespace walkgen {

/* Where the room's lines fall, in fractions of the frame height from the
 * top: the horizon (the camera's eye level) and the foot of the wall. */
struct RoomLines {
  double horizon, base;
};

/* Paints room number `room` into `rgb` (w * h * 3 floats from 0 to 255,
 * rows top first). */
RoomLines paint_room(std::vector<float> *rgb, int w, int h, uint64_t room);

}  // namespace walkgen

#endif
