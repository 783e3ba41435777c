// Box sets as the person tracker sends them: any datagram becomes a set that is published to
// the shared file, handled and drawn; the published copy must keep its persons and name a
// current entry inside the ten, or keep an index that names none.
#include "fuzz_root.h"
#include "ptz/person_track/person_track.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string root = fuzz_make_root();
    static bool lens = (fuzz_write_lens_block(root), true);
    (void)lens;
    tag_bbox set;
    track_bbox_from_datagram(&set, data, (int)(size > 4096 ? 4096 : size));
    // The tracking state and the display mode come from the set itself, so every path is
    // reached without a second input.
    set_track_on_flag((int)((uint32_t)set.version & 3));
    get_track_area()->debug_mode = (int)(((uint32_t)set.version >> 2) & 3);
    get_track_area()->track_mode = (int)(((uint32_t)set.version >> 4) & 7) + 3;

    tag_bbox ordered = set;
    track_bbox_order(&ordered);
    int num = set.num < 0 ? 0 : set.num > 10 ? 10 : set.num;
    int before = 0, after = 0;
    for (int i = 0; i < num; ++i) {
        before += set.idx_index[i] != 0;
        after += ordered.idx_index[i] != 0;
    }
    if (before != after)
        abort();
    if ((set.currentIdx >= 0 && set.currentIdx <= 9) != (ordered.currentIdx >= 0 && ordered.currentIdx <= 9))
        abort();

    track_box_receive(&set);
    draw_track_target_box(&set);
    (void)get_face_angle();
    return 0;
}
