// Plays a movie in the player widget by the wall clock for a number of seconds and prints how
// many frames were shown and how many were dropped (their time passed before they were shown).
//   views_player_bench MOVIE [SECONDS]
#include "views/ActiveMovie.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MOVIE [SECONDS]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    CActiveMovie movie;
    QSignalSpy complete(&movie, &CActiveMovie::OpenComplete);
    QSignalSpy error(&movie, &CActiveMovie::Error);
    movie.SetFileName(QString::fromLocal8Bit(argv[1]));
    if (!complete.wait(10000) || error.count() > 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    movie.resize(movie.ImageSourceWidth() + 2,
                 movie.ImageSourceHeight() + CActiveMovie::kPanelHeight);
    movie.show();
    movie.SetDisplayMode(1);
    movie.waitForFrame(5000); // the still first frame, as after opening in the application
    movie.resetFrameCounters();
    movie.Run();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000 && movie.CurrentState() == CActiveMovie::Running)
        app.processEvents(QEventLoop::AllEvents, 5);
    const double played = t.elapsed() / 1000.0;
    movie.Pause();
    std::printf("movie %dx%d at %.3f fps, audio output %s\n", movie.ImageSourceWidth(),
                movie.ImageSourceHeight(), movie.framesPerSecond(),
                movie.hasAudioOutput() ? "yes" : "no (wall clock)");
    std::printf("played %.1f s: %ld frames shown, %ld dropped (expected about %.0f)\n", played,
                movie.framesShown(), movie.framesDropped(), played * movie.framesPerSecond());
    return 0;
}
