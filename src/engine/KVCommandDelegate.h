#pragma once

#include <QString>

class KVCommandExcecuter;

// What the pipe runner tells its owner. An owner answers the callbacks of the
// ways of running it uses; the others do nothing.
class KVCommandDelegate
{
public:
    virtual ~KVCommandDelegate() = default;

    // A chunk of standard output of a blocking run with progress switched on.
    virtual void updateProgress(const QString &chunk, KVCommandExcecuter *runner)
    {
        (void)chunk;
        (void)runner;
    }
    // Reader run: standard output has been read to its end.
    virtual void onTaskCompletion() {}
    // Reader run: a chunk of standard error, and of standard output.
    virtual void getError(const QString &text) { (void)text; }
    virtual void getOutput(const QString &text) { (void)text; }

    // The run has ended; outStr() and errorStr() are complete.
    virtual void odxTaskFinished(KVCommandExcecuter *runner) { (void)runner; }
    // A spill file has been written into the listing folder.
    virtual void readOutPut(KVCommandExcecuter *runner) { (void)runner; }
    // Output-file run: YES stops reading the output file.
    virtual bool isCanceled() { return false; }
    // Run-and-wait: the files the child writes its verdict into.
    virtual QString errorFilePath() { return QString(); }
    virtual QString outFilePath() { return QString(); }
};
