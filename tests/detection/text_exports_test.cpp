/*
 * Pins the exact bytes of the text files made from a scene list: the HTML index and the edit list.
 * The index takes its title from one string and its picture and clip names from a path that
 * indexNames splits into a full and a relative base. Each part is checked alone and then in whole
 * files, line ends included. Hostile and badly encoded names follow, and last the message chosen
 * for an errno value.
 */
#include "detection/TextExports.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace text_export;

namespace {
// The last frame is fixed at -1, since the exports tested here print only the start frame and the
// times.
SceneInfo scene(int n, int frame, int time, int endTime = -1) {
    return SceneInfo{n, frame, time, -1, endTime};
}
} // namespace

TEST(IndexNames, BaseAndRelativeBase) {
    // Only a suffix of one to four characters after the last dot of the file name is cut off:
    // ".html" goes, ".index" stays. A dot that starts or ends the name cuts nothing, and the slash
    // is the only separator.
    struct Case {
        const char* path;
        const char* base;
        const char* relative;
    } cases[] = {
        {"/x/movie.htm", "/x/movie", "movie"},
        {"/x/index", "/x/index", "index"},     // no dot: the whole name
        {"/a.b/index", "/a.b/index", "index"}, // a dot in a folder is no extension
        {"movie.htm", "movie", "movie"},
        {"/x/movie.html", "/x/movie", "movie"},
        {"/x/movie.index", "/x/movie.index", "movie.index"}, // five characters: no extension
        {"named/a.b", "named/a", "a"},                       // a short extension is one
        {"n/.x", "n/.x", ".x"},                              // a hidden file's name
        {"/x/movie.", "/x/movie.", "movie."},
        {"a.b/c", "a.b/c", "c"},
        // A backslash is part of the name: the files keep it and stay beside the index.
        {"C:\\x\\movie.htm", "C:\\x\\movie", "C:\\x\\movie"},
        {"/x/a\\b.htm", "/x/a\\b", "a\\b"},
    };
    for (const Case& c : cases) {
        const IndexNames n = indexNames(c.path);
        EXPECT_EQ(n.base, c.base) << c.path;
        EXPECT_EQ(n.relativeBase, c.relative) << c.path;
    }
    const IndexNames n = indexNames("/x/movie.htm");
    // The scene number is joined to the base with no separator. Paths carry the folder, for
    // writing the files; references leave it out, so that the index and its files can be moved
    // together.
    EXPECT_EQ(jpegPath(n, 0), "/x/movie0.jpg");
    EXPECT_EQ(clipPath(n, 2), "/x/movie2.avi");
    EXPECT_EQ(jpegReference(n, 1), "movie1.jpg");
    EXPECT_EQ(clipReference(n, 12), "movie12.avi");
}

TEST(HtmlIndex, ImagesOnlyGolden) {
    const std::vector<SceneInfo> scenes = {scene(0, 0, 0), scene(1, 100, 4000),
                                           scene(2, 250, 10000)};
    // The figure printed after "Span" is the scene's start time, not its length: scene 1 starts at
    // 4000 ms and shows 4000.
    const std::string expected = "<HTML>\r\n\r\n"
                                 "<HEAD>\r\n"
                                 "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
                                 "charset=UTF-8\">\r\n"
                                 "<TITLE>holiday Scene Index</TITLE>\r\n"
                                 "<H1>holiday Scene Index</H1><HR>\r\n"
                                 "</HEAD>\r\n\r\n"
                                 "<BODY>\r\n"
                                 "<H4> Scene 0: Frame 0, Span 0 msec.</H4>\r\n"
                                 "<IMG SRC=\"movie0.jpg\">\r\n"
                                 "<H4> Scene 1: Frame 100, Span 4000 msec.</H4>\r\n"
                                 "<IMG SRC=\"movie1.jpg\">\r\n"
                                 "<H4> Scene 2: Frame 250, Span 10000 msec.</H4>\r\n"
                                 "<IMG SRC=\"movie2.jpg\">\r\n"
                                 "</BODY>\r\n\r\n"
                                 "</HTML>\r\n";
    EXPECT_EQ(htmlIndex("holiday", scenes, indexNames("/x/movie.htm"), false), expected);
}

TEST(HtmlIndex, WithClipsGolden) {
    // A single scene with number 3 shows that file names use the scene's number, not its place in
    // the list, which would give idx0.
    const std::vector<SceneInfo> scenes = {scene(3, 120, 4800)};
    const std::string expected = "<HTML>\r\n\r\n"
                                 "<HEAD>\r\n"
                                 "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
                                 "charset=UTF-8\">\r\n"
                                 "<TITLE>m Scene Index</TITLE>\r\n"
                                 "<H1>m Scene Index</H1><HR>\r\n"
                                 "</HEAD>\r\n\r\n"
                                 "<BODY>\r\n"
                                 "<H4> Scene 3: Frame 120, Span 4800 msec.</H4>\r\n"
                                 "<A HREF=idx3.avi> <IMG SRC=\"idx3.jpg\"></A>\r\n"
                                 "</BODY>\r\n\r\n"
                                 "</HTML>\r\n";
    EXPECT_EQ(htmlIndex("m", scenes, indexNames("/tmp/idx.htm"), true), expected);
}

// A file name chosen by the user or taken from the movie must not turn into markup.
TEST(HtmlIndex, NamesCannotInjectMarkup) {
    const std::vector<SceneInfo> scenes = {scene(0, 0, 0)};
    // The two inputs need different escapes. The title is page text, so its angle brackets and
    // ampersand become entities; the file name becomes a link, so it is percent-encoded.
    const std::string html = htmlIndex("<script>alert(1)</script>&", scenes,
                                       indexNames("/tmp/a\"> <b onload=x y.htm"), true);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;&amp; Scene Index"),
              std::string::npos);
    // The HREF value stands without quotes, so a bare space would end it and start a new
    // attribute. With the space written as %20 and the quote as %22, the whole name stays one
    // value in both tags.
    EXPECT_NE(html.find("<A HREF=a%22%3E%20%3Cb%20onload%3Dx%20y0.avi> "
                        "<IMG SRC=\"a%22%3E%20%3Cb%20onload%3Dx%20y0.jpg\"></A>\r\n"),
              std::string::npos);
    EXPECT_EQ(html.find("<b "), std::string::npos);
}

// The index says it is UTF-8, so a title that is not has its stray bytes replaced.
TEST(HtmlIndex, TitleIsUtf8) {
    // C3 A9 is a well-formed two-byte character and passes. E9 opens a three-byte sequence that
    // the next character does not continue, so that byte alone is replaced and the "t" after it
    // survives.
    const std::string head = htmlIndexHead("f\xC3\xA9te \xE9t\xE9");
    EXPECT_NE(head.find("<TITLE>f\xC3\xA9te \xEF\xBF\xBDt\xEF\xBF\xBD Scene Index</TITLE>"),
              std::string::npos)
        << head;
    // Four groups: a valid four-byte character is kept; ED A0 80 encodes a surrogate; F4 90 80 80
    // lies above U+10FFFF; E2 82 is cut short. Each byte of a bad group becomes its own U+FFFD,
    // hence 3, 4 and 2 replacements.
    EXPECT_EQ(validUtf8("\xF0\x9F\x8E\xAC \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82"),
              "\xF0\x9F\x8E\xAC \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(EditList, GoldenInEditOrderWithDetectionEnds) {
    // Detection scenes at 0, 4000, 9000 ms; the edit holds scenes 2 and 0.
    const std::vector<SceneInfo> entries = {scene(2, 225, 9000, -1), scene(0, 0, 0, 3999)};
    // Each entry is start and end time split by a tab, in the order given. An open end is written
    // as -1 and not resolved, as the call is given no duration.
    EXPECT_EQ(editList("/movies/holiday.avi", entries),
              "FILE: /movies/holiday.avi\r\nSIZE: 2\r\nEDIT LIST:\r\n9000\t-1\r\n0\t3999\r\n");
    // An empty edit still gets its three heading lines, with size 0.
    EXPECT_EQ(editList("/m.avi", {}), "FILE: /m.avi\r\nSIZE: 0\r\nEDIT LIST:\r\n");
}

TEST(FileErrors, MessageByCause) {
    // The argument is an errno value, which a caller has to read before another library call can
    // overwrite it.
    EXPECT_STREQ(fileErrorMessage(ENOENT), "All or part of the path is invalid.");
    EXPECT_STREQ(fileErrorMessage(EMFILE), "The permitted number of open files was exceeded.");
    EXPECT_STREQ(fileErrorMessage(EACCES), "The file could not be accessed.");
    EXPECT_STREQ(fileErrorMessage(ENOSPC), "The disk is full.");
    EXPECT_STREQ(fileErrorMessage(EIO), "There was a file exception during tis operation.");
}
