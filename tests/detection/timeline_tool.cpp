// Writes one clip list in the three timeline formats, for the readers of timeline_readback.py:
//   timeline_tool RATE SCALE FRAMES MOVIE OUT FIRST-LAST[:SCENE]...
// writes OUT.edl, OUT.otio and OUT.fcpxml; exit status 1 with the error on stderr.
#include "detection/Timeline.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 6) {
        std::cerr << "usage: timeline_tool RATE SCALE FRAMES MOVIE OUT FIRST-LAST[:SCENE]...\n";
        return 2;
    }
    timeline::Movie movie;
    movie.rate = static_cast<unsigned>(std::stoul(argv[1]));
    movie.scale = static_cast<unsigned>(std::stoul(argv[2]));
    movie.frameCount = std::stoll(argv[3]);
    movie.path = argv[4];
    movie.width = 320;
    movie.height = 240;
    std::vector<timeline::Clip> clips;
    for (int i = 6; i < argc; ++i) {
        timeline::Clip c;
        if (std::sscanf(argv[i], "%lld-%lld:%d", &c.first, &c.last, &c.scene) < 2) {
            std::cerr << "bad clip " << argv[i] << '\n';
            return 2;
        }
        clips.push_back(c);
    }
    try {
        for (timeline::Format f :
             {timeline::Format::Edl, timeline::Format::Otio, timeline::Format::Fcpxml}) {
            std::ofstream out(std::string(argv[5]) + "." + timeline::extension(f),
                              std::ios::binary);
            out << timeline::write(f, movie, clips);
            if (!out)
                return 1;
        }
    } catch (const timeline::Error& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
