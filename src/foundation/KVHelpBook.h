#pragma once

#include <QString>

// The user's guide installed with the programs: one book of HTML pages per
// branding ("KavrinHelp", "SolvaneHelp") in the folder that the
// configuration key "HelpBookFolderPath" names, opened in the desktop's
// browser. Main thread only.
class KVHelpBook
{
public:
    KVHelpBook() = delete;

    enum class Page {
        Index, // the guide's contents
        Proxy, // the internet connection through a proxy
    };

    // The page's file in the running branding's book; empty when the book
    // is not installed there.
    static QString pathForPage(Page page);
    // Opens the page through the desktop; false when the page is missing or
    // the desktop could not open it.
    static bool openPage(Page page);
};
