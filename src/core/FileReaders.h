#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/AbortState.h"
#include "seqio/BufferedReader.h"
#include "seqio/ReadBatch.h"

namespace MerCollections {

// The input files of the binning stage, read side by side: up to mostOpen of them are open at once, each
// through a reader of its own (a compressed file's inflate on the reader's own thread), and the binning
// threads share them out, so that two gzip files cost about the wall of one. Files are opened in the
// order given and a thread that finds its file ended moves to the next one opened, or to the open file with
// the fewest threads. What the run shows does not depend on which file ends first: files are started (the
// "Counting FILE" line) in their order, and a file's error is the error of the run only when no file
// before it has one: the files before it are read to their ends first and those after it are not started
// (or given up), so that the run stops on the error reading them one after another would have stopped on.
// Warnings come as their files are closed.
class FileReaders {
public:
    // Makes the reader of file (an index of the caller's list); its errors are the file's.
    using Open = std::function<std::unique_ptr<CommonCode::BufferedReader>(size_t file)>;
    // Called for each file as it is taken, in the order of files, before it is opened.
    using Started = std::function<void(size_t file)>;
    // Called once a file's reader is closed, its last reads binned.
    using Closed = std::function<void(size_t file, const CommonCode::BufferedReader& reader)>;

    // An open file, its reader and the threads reading it.
    struct Slot;
    // A thread's place among the open files: its file, kept from batch to batch.
    class Cursor {
    public:
        Cursor() = default;
        Cursor(const Cursor&) = delete;
        Cursor& operator=(const Cursor&) = delete;

    private:
        friend class FileReaders;
        Slot* slot = nullptr;
    };

    FileReaders(std::vector<size_t> files, int32_t mostOpen, Open open, Started started, Closed closed,
                const CommonCode::AbortState& abort);
    ~FileReaders();
    FileReaders(const FileReaders&) = delete;
    FileReaders& operator=(const FileReaders&) = delete;

    // Fills batch (BufferedReader::FillBatch: windows of a long record overlapping by overlap bases) from
    // the file at cursor, or from another once that one has ended. False once every file is read, the run
    // aborts, or a file failed and no file before it is left to read.
    bool NextBatch(Cursor& cursor, CommonCode::ReadBatch& batch, int32_t overlap);
    // After every thread's last NextBatch: rethrows the error of the first file that failed, if any.
    void RethrowFailure() const;

private:
    Slot* Join(std::unique_lock<std::mutex>& guard);
    Slot* OpenNext(std::unique_lock<std::mutex>& guard);
    void Leave(Slot* slot);
    void Fail(size_t file, std::exception_ptr error); // under lock
    bool MayStart(size_t position) const;             // under lock

    const std::vector<size_t> files;
    const int32_t mostOpen;
    const Open open;
    const Started started;
    const Closed closed;
    const CommonCode::AbortState& abort;

    std::mutex lock; // held only to take or leave a file, never while reading one
    std::condition_variable changed;
    std::vector<std::unique_ptr<Slot>> slots; // open, being opened or being closed
    size_t nextPosition = 0;                  // the next of files to start
    int32_t opening = 0;
    // The failure of the earliest file (its position in files) among those that failed.
    size_t failedPosition = SIZE_MAX;
    std::exception_ptr failure;
};

} // namespace MerCollections
