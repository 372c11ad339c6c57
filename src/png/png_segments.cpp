// The image data in segments of rows that several threads filter and deflate at once, for hosts
// that allow threads: the calling thread and n - 1 worker threads. Each converts and filters a
// segment's rows exactly as the one-stream writer does (the rows before it again, for the previous
// row and for the 32 KiB of filtered data that prime its deflate), so only the cuts between segments
// make the file differ. The calling thread alone writes finished segments, in order, through the
// chunk buffer as IDAT chunks of 32768 bytes, and reports progress; while the next one to write is
// not done it makes segments too. No segment is started more than two a thread ahead of the writer,
// so memory holds a few segments whatever the height.
#include "png/png_segments.h"

#include "api/host_io.h"
#include "codec/deflate/dzip.h"
#include "codec/deflate/segment_deflate.h"
#include "png/png_handle.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"
#include "runtime/os_threads.h"

namespace fmt {
namespace {

// Filtered bytes a segment aims at: large enough that its cut costs nothing measurable (a block
// header and a flush marker, a few hundred bytes in a megabyte), small enough that two a thread
// stay far below the whole-image deflater's memory.
constexpr uint64_t kSegmentInput = uint64_t(1) << 20;
constexpr uint32_t kSegmentsAheadPerThread = 2;
constexpr uint32_t kMaxThreads = 64;
// The deflate levels whose one-stream engine, for images above the whole-buffer bound, is zlib,
// which the segments use too. The lower levels have engines of their own, fast on one core.
constexpr int kFirstSegmentedLevel = 4;
constexpr int kLastSegmentedLevel = 9;

// A segment made and not yet written: the output is null until a worker has made it.
struct Segment {
    uint8_t *Output;
    uint32_t OutputLength;
    uint32_t Adler;
    uint32_t InputLength;
    bool Done;
};

struct SegmentWork;

// One worker's own rows, deflater and dictionary.
struct SegmentWorker {
    SegmentWork *Work;
    PngWriterState Rows;
    SegmentDeflater *Deflater;
    uint8_t *Dictionary;  // kDeflateWindow bytes
    uint32_t DictionaryLength;
    OsThread *Thread;
};

// What the workers share. The fields below Monitor change only with it held.
struct SegmentWork {
    const PngWriterState *Writer;
    const uint8_t *Bits;
    int Level;
    uint32_t RowsPerSegment;
    uint32_t SegmentCount;
    uint32_t DictionaryRows;  // rows whose filtered bytes fill the window
    Segment *Slots;           // segment i in slot i % SlotCount
    uint32_t SlotCount;
    SegmentWorker *Workers;
    uint32_t WorkerCount;
    OsMonitor *Monitor;
    uint32_t NextSegment;  // the next one a worker takes
    uint32_t Written;      // segments the writer has written
    bool Stop;
    bool Failed;
};

uint64_t FilteredRowBytes(const PngWriterState &w) { return uint64_t(w.RowBytes) + 1; }

uint32_t RowsPerSegment(const PngWriterState &w)
{
    const uint64_t rows = (kSegmentInput + FilteredRowBytes(w) - 1) / FilteredRowBytes(w);
    return rows < 1 ? 1 : uint32_t(rows);
}

uint32_t SegmentCountOf(const PngWriterState &w)
{
    const uint32_t rows = RowsPerSegment(w);
    return (w.Height + rows - 1) / rows;
}

const uint8_t *HostRow(const SegmentWork &work, uint32_t y) { return work.Bits + size_t(y) * work.Writer->HostStride; }

// The filtered row (filter byte first) at the dictionary's end; only the window's last bytes stay.
void AddToDictionary(SegmentWorker &worker, const uint8_t *row, uint32_t length)
{
    if (length >= kDeflateWindow) {
        MemMove(worker.Dictionary, row + (length - kDeflateWindow), kDeflateWindow);
        worker.DictionaryLength = kDeflateWindow;
        return;
    }
    const uint32_t room = kDeflateWindow - length;
    if (worker.DictionaryLength > room) {
        MemMove(worker.Dictionary, worker.Dictionary + (worker.DictionaryLength - room), room);
        worker.DictionaryLength = room;
    }
    MemMove(worker.Dictionary + worker.DictionaryLength, row, length);
    worker.DictionaryLength += length;
}

// Filters the rows before `first` that the dictionary needs, after the row before them.
void PrimeRows(SegmentWorker &worker, uint32_t first)
{
    const SegmentWork &work = *worker.Work;
    PngWriterState &w = worker.Rows;
    const uint32_t from = first > work.DictionaryRows ? first - work.DictionaryRows : 0;
    worker.DictionaryLength = 0;
    if (from == 0 && w.PreviousRow) MemZero(w.PreviousRow, w.BufferSize);
    if (from > 0) {
        ConvertRow(w, HostRow(work, from - 1));
        KeepAsPreviousRow(w);
    }
    for (uint32_t y = from; y < first; ++y) {
        ConvertRow(w, HostRow(work, y));
        AddToDictionary(worker, ChooseFilter(w), w.Row.RowBytes + 1);
        KeepAsPreviousRow(w);
    }
}

// The row after segment `index`.
uint32_t SegmentEnd(const SegmentWork &work, uint32_t index)
{
    const uint64_t end = uint64_t(index + 1) * work.RowsPerSegment;
    return end < work.Writer->Height ? uint32_t(end) : work.Writer->Height;
}

bool EncodeSegment(SegmentWorker &worker, uint32_t index, Segment &segment)
{
    const SegmentWork &work = *worker.Work;
    PngWriterState &w = worker.Rows;
    const uint32_t first = index * work.RowsPerSegment;
    const uint32_t end = SegmentEnd(work, index);
    const uint32_t rowLength = w.RowBytes + 1;
    PrimeRows(worker, first);
    SegmentDeflater &d = *worker.Deflater;
    if (!BeginSegment(d, worker.Dictionary, worker.DictionaryLength, uint64_t(end - first) * rowLength)) return false;
    for (uint32_t y = first; y < end; ++y) {
        ConvertRow(w, HostRow(work, y));
        if (!DeflateSegmentBytes(d, ChooseFilter(w), rowLength)) return false;
        KeepAsPreviousRow(w);
    }
    if (!EndSegment(d, end == w.Height)) return false;
    segment.Output = TakeSegmentOutput(d, &segment.OutputLength);
    segment.Adler = SegmentAdler(d);
    segment.InputLength = (end - first) * rowLength;
    return true;
}

// With the lock held: makes the next segment if one is left within the writer's reach (the lock
// is let go meanwhile). False when there is none to make now.
bool MakeNextSegment(SegmentWorker &worker)
{
    SegmentWork &work = *worker.Work;
    if (work.Stop || work.NextSegment >= work.SegmentCount || work.NextSegment >= work.Written + work.SlotCount)
        return false;
    const uint32_t index = work.NextSegment++;
    OsUnlock(work.Monitor);
    Segment made{};
    const bool ok = EncodeSegment(worker, index, made);
    OsLock(work.Monitor);
    made.Done = true;
    work.Slots[index % work.SlotCount] = made;
    if (!ok) work.Failed = work.Stop = true;
    OsWakeAll(work.Monitor);
    return true;
}

// A worker thread makes segments until none is left or the work stops.
void RunWorker(void *context)
{
    SegmentWorker &worker = *static_cast<SegmentWorker *>(context);
    SegmentWork &work = *worker.Work;
    OsLock(work.Monitor);
    while (!work.Stop && work.NextSegment < work.SegmentCount)
        if (!MakeNextSegment(worker)) OsWait(work.Monitor);
    OsUnlock(work.Monitor);
}

// The compressed stream cut into IDAT chunks of 32768 bytes in the chunk buffer, as one stream is.
struct IdatCutter {
    ChunkStream &Stream;
    uint32_t Filled;
};

bool AddToIdat(IdatCutter &cut, const uint8_t *bytes, uint32_t length)
{
    while (length != 0) {
        const uint32_t room = kIdatSize - cut.Filled;
        const uint32_t take = length < room ? length : room;
        MemMove(cut.Stream.ChunkBuffer + cut.Filled, bytes, take);
        cut.Filled += take;
        bytes += take;
        length -= take;
        if (cut.Filled < kIdatSize) continue;
        if (WriteChunk(cut.Stream, CHUNK_IDAT, kIdatSize, cut.Stream.ChunkBuffer) != kIdatSize + 12) return false;
        cut.Filled = 0;
    }
    return true;
}

bool FinishIdat(IdatCutter &cut)
{
    if (cut.Filled == 0) return true;
    return WriteChunk(cut.Stream, CHUNK_IDAT, cut.Filled, cut.Stream.ChunkBuffer) == cut.Filled + 12;
}

// The calling thread (worker 0) makes segments itself until the one it is to write next is done;
// false when a worker failed.
bool AwaitSegment(SegmentWork &work, Segment &segment)
{
    OsLock(work.Monitor);
    while (!segment.Done && !work.Failed)
        if (!MakeNextSegment(work.Workers[0])) OsWait(work.Monitor);
    const bool ok = segment.Done && segment.Output;
    OsUnlock(work.Monitor);
    return ok;
}

void MarkWritten(SegmentWork &work, Segment &segment, uint32_t count)
{
    FreeBlock(segment.Output);
    OsLock(work.Monitor);
    segment = Segment{};
    work.Written = count;
    OsWakeAll(work.Monitor);
    OsUnlock(work.Monitor);
}

// The zlib header, every segment in order and the Adler-32 of them all.
bool WriteSegments(PngInterface &png, SegmentWork &work)
{
    IdatCutter cut{png.Stream, 0};
    uint8_t header[2];
    ZlibStreamHeader(work.Level, header);
    if (!AddToIdat(cut, header, 2)) return false;
    uint32_t adler = 1;
    for (uint32_t i = 0; i < work.SegmentCount; ++i) {
        Segment &segment = work.Slots[i % work.SlotCount];
        if (!AwaitSegment(work, segment)) return false;
        const bool added = AddToIdat(cut, segment.Output, segment.OutputLength);
        adler = CombineAdler(adler, segment.Adler, segment.InputLength);
        MarkWritten(work, segment, i + 1);
        if (!added) return false;
        HostProgress(png.Stream.Head.Functions, PROGRESS_STEP, SegmentEnd(work, i));
    }
    uint8_t trailer[4];
    StoreBE32(trailer, adler);
    return AddToIdat(cut, trailer, 4) && FinishIdat(cut);
}

bool MakeWorker(SegmentWorker &worker, SegmentWork &work)
{
    worker.Work = &work;
    worker.Rows = *work.Writer;
    worker.Rows.RowBuffer = worker.Rows.PreviousRow = nullptr;
    for (uint8_t *&row : worker.Rows.FilteredRows) row = nullptr;
    worker.Rows.Deflater = nullptr;
    if (!MakeWriteRows(worker.Rows)) return false;
    worker.Deflater = NewSegmentDeflater(work.Level);
    worker.Dictionary = static_cast<uint8_t *>(AllocateBlock(kDeflateWindow));
    return worker.Deflater && worker.Dictionary;
}

void ReleaseWorker(SegmentWorker &worker)
{
    ReleaseWriteRows(worker.Rows);
    FreeSegmentDeflater(worker.Deflater);
    FreeBlock(worker.Dictionary);
}

// Everything the work holds; its threads have ended.
void ReleaseWork(SegmentWork &work)
{
    for (uint32_t i = 0; i < work.WorkerCount; ++i) ReleaseWorker(work.Workers[i]);
    for (uint32_t i = 0; i < work.SlotCount; ++i) FreeBlock(work.Slots[i].Output);
    FreeBlock(work.Workers);
    FreeBlock(work.Slots);
    OsFreeMonitor(work.Monitor);
}

bool MakeWork(SegmentWork &work, uint32_t threads)
{
    const uint32_t slots = threads * kSegmentsAheadPerThread;
    work.Workers = static_cast<SegmentWorker *>(AllocateBlock(uint32_t(sizeof(SegmentWorker) * threads)));
    work.Slots = static_cast<Segment *>(AllocateBlock(uint32_t(sizeof(Segment) * slots)));
    work.Monitor = OsNewMonitor();
    if (!work.Workers || !work.Slots || !work.Monitor) return false;
    work.WorkerCount = threads;
    work.SlotCount = slots;
    for (uint32_t i = 0; i < threads; ++i)
        if (!MakeWorker(work.Workers[i], work)) return false;
    return true;
}

// A thread for every worker but the caller's own (worker 0). One that cannot be had leaves its share
// to the others.
void StartWorkers(SegmentWork &work)
{
    for (uint32_t i = 1; i < work.WorkerCount; ++i) work.Workers[i].Thread = OsStartThread(RunWorker, &work.Workers[i]);
}

// Stops the workers where they stand and waits for every one of them.
void StopWorkers(SegmentWork &work)
{
    OsLock(work.Monitor);
    work.Stop = true;
    OsWakeAll(work.Monitor);
    OsUnlock(work.Monitor);
    for (uint32_t i = 1; i < work.WorkerCount; ++i) {
        OsJoinThread(work.Workers[i].Thread);
        work.Workers[i].Thread = nullptr;
    }
}

}  // namespace

uint32_t SaveThreads(uint32_t propertyValue) { return propertyValue > kMaxThreads ? kMaxThreads : propertyValue; }

bool UsesSegments(const PngWriterState &w, int level, uint32_t threads)
{
    if (threads < 2 || w.Interlace || level < kFirstSegmentedLevel || level > kLastSegmentedLevel) return false;
    // Where the whole image goes to the whole-buffer deflater, one core of it is about as fast as
    // zlib's segments on eight (the bench photo: 0.19 s against 0.17 s) and writes a 2 % smaller file.
    if (GoesToWholeDeflate(level, uint64_t(w.Height) * FilteredRowBytes(w))) return false;
    return SegmentCountOf(w) > 1;
}

uint32_t WriteSegmentedImageData(PngInterface &png, const uint8_t *bits, int level, uint32_t threads)
{
    const PngWriterState &w = png.Writer;
    SegmentWork work{};
    work.Writer = &w;
    work.Bits = bits;
    work.Level = level;
    work.RowsPerSegment = RowsPerSegment(w);
    work.SegmentCount = SegmentCountOf(w);
    work.DictionaryRows = uint32_t((kDeflateWindow + FilteredRowBytes(w) - 1) / FilteredRowBytes(w));
    const uint32_t wanted = threads < work.SegmentCount ? threads : work.SegmentCount;
    bool ok = MakeWork(work, wanted);
    if (ok) {
        StartWorkers(work);
        ok = WriteSegments(png, work);
        StopWorkers(work);
    }
    ReleaseWork(work);
    return ok ? 0 : FMT_ERR_FAILED;
}

}  // namespace fmt
