// The status page's rows, as its builders write them (after translation into English).
#include <gtest/gtest.h>

#include "StatusPage.h"

namespace {

const std::string cell = "<td bgcolor=\"#E0E0E0\">";

// Cells go in as they are, without escaping, so the tests pass entities and tags just as the page
// would carry them.
std::string row(std::initializer_list<std::string> cells)
{
    std::string html = "<tr>";
    for (const std::string& c : cells)
        html += cell + c + "</td>";
    return html + "</tr>\n";
}

TEST(StatusPage, Rows)
{
    // The tables follow one another as writers, waiting clients, readers, connections with
    // projects, spool, and totals with a log. substr(4) drops the "<tr>" that row() wrote, so that
    // a line break can stand after the tag. The last table's log row also begins with a number,
    // yet must not be taken for a drive.
    std::string html = "<html><body><table>\n" + row({"1", "OPTIDRV DVDRW OD-4816A 1.07", "writing (cdrecord)", "&nbsp;42%"}) +
                       row({"2", "OTHER &amp; CO", "reserved by alice&#64;10.0.0.5", "00:09:58"}) +
                       row({"3", "THIRD", "free", "&nbsp;"}) + "</table><table>" +
                       row({"a session slot", "1", "&lt;b&gt;bob&lt;/b&gt;@10.0.0.6", "03:40:01 (00:00:12)"}) +
                       "</table><table>" +
                       row({"1", "CDMAKER &#x2013; CD-ROM", "<b>reading</b>"}) + "</table><table>" +
                       "<tr>\n" + row({"Connections", "2", "10"}).substr(4) + "<tr>\n" +
                       row({"Projects", "1", "2"}).substr(4) + "</table><table>" +
                       "<tr>" + cell + "3 projects</td>" + cell + "800 MB per project</td></tr><tr>" + cell +
                       "12 MB</td>" + cell + "1600 MB</td></tr>\n" + "</table><table>" +
                       row({"Sessions", "4", "9"}) + row({"GB written", "0", "1"}) +
                       "<tr bgcolor=\"#C0C0C0\">\n<th>No</th><th>Date</th></tr>\n" +
                       row({"1", "20261220", "12:00:00", "alice", "1048576", "OK"}) + "</table></body></html>";
    StatusPage page = StatusPage::parse(html);
    // An assertion that stops the test, because the lines below index into the vector.
    ASSERT_EQ(page.writers.size(), 3u);
    EXPECT_EQ(page.writers[0].number, 1);
    EXPECT_EQ(page.writers[0].type, "OPTIDRV DVDRW OD-4816A 1.07");
    EXPECT_EQ(page.writers[0].state, "writing (cdrecord)");
    // The leading &nbsp; is stripped; in the third row it is the whole cell, and the detail
    // becomes empty.
    EXPECT_EQ(page.writers[0].detail, "42%");
    EXPECT_EQ(page.writers[1].type, "OTHER & CO");
    EXPECT_EQ(page.writers[1].state, "reserved by alice@10.0.0.5");
    EXPECT_EQ(page.writers[1].detail, "00:09:58");
    EXPECT_EQ(page.writers[2].state, "free");
    EXPECT_EQ(page.writers[2].detail, "");
    ASSERT_EQ(page.waiting.size(), 1u);
    // "a session slot" is cut down to the word "session".
    EXPECT_EQ(page.waiting[0].waitsFor, "session");
    EXPECT_EQ(page.waiting[0].rank, 1);
    // Escaped tags come out as literal text, while the real <b> tags around the reader's state are
    // dropped.
    EXPECT_EQ(page.waiting[0].client, "<b>bob</b>@10.0.0.6");
    EXPECT_EQ(page.waiting[0].since, "03:40:01 (00:00:12)");
    ASSERT_EQ(page.readers.size(), 1u);
    EXPECT_EQ(page.readers[0].state, "reading");
    // The hexadecimal entity becomes the three UTF-8 bytes of an en dash.
    EXPECT_EQ(page.readers[0].type, "CDMAKER \xE2\x80\x93 CD-ROM");
    EXPECT_EQ(page.connections, 2);
    EXPECT_EQ(page.maxConnections, 10);
    EXPECT_EQ(page.projects, 1);
    EXPECT_EQ(page.maxProjects, 2);
    // The spool table is read by position: projects and the limit per project in the first row,
    // used and maximum space in the second.
    EXPECT_EQ(page.spoolProjects, "3 projects");
    EXPECT_EQ(page.perProject, "800 MB per project");
    EXPECT_EQ(page.spoolUsed, "12 MB");
    EXPECT_EQ(page.spoolMax, "1600 MB");
    EXPECT_TRUE(page.found());
}

TEST(StatusPage, APageWithoutTheTablesFindsNothing)
{
    // An error page is ordinary HTML without any table, so found() is what tells it from a status
    // page.
    EXPECT_FALSE(StatusPage::parse("<html><body><h2>Server Configuration Error</h2></body></html>").found());
    EXPECT_FALSE(StatusPage::parse("").found());
}

}  // namespace
