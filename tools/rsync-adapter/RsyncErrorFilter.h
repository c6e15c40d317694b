#pragma once

#include <QByteArray>

// rsync's error output, line by line, with the phrases of this rsync build
// put into the words the client's error tables know:
//   "@ERROR: auth failed on module M"      -> "@ERROR: password mismatch (auth failed on module M)"
//   "some files/attrs were not transferred" -> "some files could not be transferred"
//   "some files vanished before they could be transferred"
//                                           -> "some files could not be transferred (vanished)"
//   file has vanished: "P" ...              -> the same line, followed by
//                                              " failed: No such file or directory", so that
//                                              the file counts as failed and is not retried
// Every other line passes unchanged; empty lines are dropped; every line
// ends with "\n".
class RsyncErrorFilter
{
public:
    QByteArray feed(const QByteArray &data);
    QByteArray finish();

    static QByteArray normaliseLine(const QByteArray &line);

private:
    QByteArray mPending;
};
