// The star field pass.
#include "render/star_field.h"

#include <cmath>
#include <new>

#include "render/band_pool.h"
#include "render/pixel_ops.h"
#include "render/star_splat.h"

namespace {


constexpr double kCycle = 65536.0;
constexpr double kFadeWidth = 4369.066666666667;       // 65536 / 15
constexpr double kFadeSlope = 0.0002288818359375;      // 15 / 65536
constexpr double kPerspectiveCentre = 21845.11488;     // 65536 * 0.33333

inline int32_t truncToInt(double v) { return static_cast<int32_t>(v); }

// k steps of the generator in one: the state after them is mul * state + add
// (mod 2^32), the same value as k single steps.
struct GeneratorSteps {
    uint32_t mul;
    uint32_t add;
};
constexpr GeneratorSteps generatorSteps(int k) {
    GeneratorSteps s{1u, 0u};
    for (int i = 0; i < k; ++i) {
        s.mul = s.mul * 1103515245u;
        s.add = s.add * 1103515245u + 12345u;
    }
    return s;
}
constexpr GeneratorSteps kSteps[7] = {generatorSteps(0), generatorSteps(1), generatorSteps(2), generatorSteps(3),
                                      generatorSteps(4), generatorSteps(5), generatorSteps(6)};

// A draw's value from the state the step left.
inline int32_t drawValue(uint32_t state) { return static_cast<int32_t>((state >> 16) & 0x7FFF); }

// A row number for the host: truncated, and pinned to the 32-bit range (a
// bounded walk never reaches its ends).
inline int32_t progressValue(double v) {
    if (!(v > -2147483648.0)) return v == v ? INT32_MIN : 0;
    if (!(v < 2147483648.0)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// Source column or row of a grid position. Positions at or below -1, beyond
// the 32-bit range or not a number lie outside every layer and map to -1.
inline int32_t sourceIndex(double v) { return (v > -1.0 && v < 2147483648.0) ? static_cast<int32_t>(v) : -1; }

}  // namespace

const char* gridWalkRefusal(const StarCanvas& canvas, double gridStep) {
    const double halfStep = gridStep * 0.5;
    if (!(canvas.fullHeight > halfStep)) {
        return nullptr;  // no rows: nothing is walked
    }
    if (!(gridStep > 0)) {
        return "Glimmerflight cannot render this frame: Grid Spacing must be 1 or more.";
    }
    const bool hasColumns = canvas.fullWidth > halfStep;
    if (!(canvas.fullHeight <= kMaxFrameExtent) || (hasColumns && !(canvas.fullWidth <= kMaxFrameExtent))) {
        return "Glimmerflight cannot render this frame: it is too large at full resolution "
               "(1048576 pixels either way at most).";
    }
    if (hasColumns) {
        const double rows = std::floor((canvas.fullHeight - halfStep) / gridStep) + 1.0;
        const double columns = std::floor((canvas.fullWidth - halfStep) / gridStep) + 1.0;
        if (rows * columns > kMaxGridPoints) {
            return "Glimmerflight cannot render this frame: it has more than 268435456 grid points.";
        }
    }
    return nullptr;
}

bool starInFrame(double fullWidth, double fullHeight, double radius, double centreX, double centreY) {
    return radius + centreX >= 0 && radius + centreY >= 0 && centreX - radius <= fullWidth &&
           centreY - radius <= fullHeight;
}

namespace {

// Splats every star as the walk makes it.
template <class Pixel>
struct DrawNow {
    const StarCanvas& canvas;
    PF_EffectWorld* depthBuffer;
    PF_EffectWorld* output;

    void star(double radius, double centreX, double centreY, double depth, const Pixel& colour) {
        splatStar(canvas, radius, centreX, centreY, depth, colour, depthBuffer, output);
    }
};

// One grid row at y: the six draws of every point from seed on, every star
// that survives the cull and the fades handed to the sink in walk order.
// Returns the generator state after the row.
template <class Pixel, class Sink>
uint32_t walkRow(double y, uint32_t seed, const PF_EffectWorld* input, const StarCanvas& canvas,
                 const StarFieldConstants& constants, Sink& sink) {
    const double halfStep = constants.gridStep * 0.5;
    const int32_t row = sourceIndex(y * canvas.scaleY);
    const bool rowInside = row >= 0 && row < input->height;
    for (double x = halfStep; x < canvas.fullWidth; x += constants.gridStep) {
        // The six draws of drawStar(), each state taken straight from the
        // point's first one so that the six multiplications overlap.
        const int32_t r1 = drawValue(kSteps[1].mul * seed + kSteps[1].add);
        const int32_t r2 = drawValue(kSteps[2].mul * seed + kSteps[2].add);
        const int32_t r3 = drawValue(kSteps[3].mul * seed + kSteps[3].add);
        const int32_t r4 = drawValue(kSteps[4].mul * seed + kSteps[4].add);
        const int32_t r5 = drawValue(kSteps[5].mul * seed + kSteps[5].add);
        seed = kSteps[6].mul * seed + kSteps[6].add;
        const int32_t r6 = drawValue(seed);

        const int32_t column = sourceIndex(x * canvas.scaleX);
        if (!rowInside || column < 0 || column >= input->width) {
            continue;
        }
        Pixel colour = *pixelAt<const Pixel>(input, column, row);
        if (colour.alpha == 0) {
            continue;
        }
        int32_t a = colour.alpha;

        const double X = (r1 - r2) * constants.lateralScatter + x - constants.frameCentreX;
        const double Y = (r3 - r4) * constants.lateralScatter + y - constants.frameCentreY;
        double W = (r5 - r6) * constants.depthScatter + constants.depthOffset;

        // Whole cycles are taken off in floating point: the same as a 32-bit
        // count of cycles wherever that count fits, and still sound where not.
        const double cycles = std::trunc(W * (1.0 / kCycle));
        W = W - cycles * kCycle;
        if (W < 0) {
            W = W + kCycle;
        }

        const double D = (W - kPerspectiveCentre) * 2.0;
        const double k = kCycle / (D + kCycle);
        const double centreX = k * X + constants.frameCentreX;
        const double centreY = k * Y + constants.frameCentreY;
        const double projected = k * constants.sizeFactor;
        const double radius = projected < 0.5 ? 0.5 : projected;
        // The cull needs only the place and the size, so most stars, which
        // fall outside the frame, are dropped before their alpha is worked out.
        if (!starInFrame(canvas.fullWidth, canvas.fullHeight, radius, centreX, centreY)) {
            continue;
        }

        if (W < kFadeWidth) {
            a = truncToInt((a * W) * kFadeSlope);
        } else if (W + kFadeWidth > kCycle) {
            a = truncToInt(((kCycle - W) * a) * kFadeSlope);
        }
        if (projected < 0.5) {
            // Only a size far outside its range (negative) takes this out of
            // the 32-bit range; such a star is left out.
            const double scaled = (a * projected) * 2.0;
            if (!(scaled > -2147483648.0)) {
                continue;
            }
            a = truncToInt(scaled);
        }
        colour.alpha = static_cast<decltype(colour.alpha)>(a);

        sink.star(radius, centreX, centreY, D * 0.1, colour);
    }
    return seed;
}

// The grid walk on the calling thread, each row's stars drawn before its progress call.
template <class Pixel, class Sink>
PF_Err walkGrid(const PF_InData* in_data, const PF_EffectWorld* input, const StarCanvas& canvas,
                const StarFieldConstants& constants, Sink& sink, uint32_t* generatorState) {
    const double halfStep = constants.gridStep * 0.5;
    uint32_t seed = 1024;
    if (generatorState != nullptr) *generatorState = seed;
    const int32_t total = progressValue(canvas.fullHeight);

    for (double y = halfStep; y < canvas.fullHeight; y += constants.gridStep) {
        seed = walkRow<Pixel>(y, seed, input, canvas, constants, sink);
        if (generatorState != nullptr) *generatorState = seed;
        const PF_Err err = in_data->inter.progress(in_data->effect_ref, progressValue(y), total);
        if (err != PF_Err_NONE) {
            return err;
        }
    }
    return PF_Err_NONE;
}

#if GLIMMERFLIGHT_BAND_THREADS
template <class Pixel>
struct QueuedStar {
    double radius, centreX, centreY, depth;
    Pixel colour;
    int32_t top, bottom;  // the output rows its splat may draw; top > bottom for none
};

constexpr int kMostBands = 256;
constexpr int32_t kStripeRows = 8;
// The output is cut into this many tiles per band, taken by whichever thread
// is free: a band whose rows hold the dense middle of the frame, or a thread
// the system runs late, no longer holds up the frame's end.
constexpr int kTilesPerBand = 4;
// Room per queued star for the tiles it reaches; rows of larger stars are
// not listed by tile.
constexpr int32_t kBinsPerStar = 4;
// Handed rows a tile waits for before a thread takes it, while the walk goes on.
constexpr int32_t kBatchRows = 4;
// Rows whose stars are kept at once: as many as fit this many stars, and
// never more than a few hundred rows.
constexpr int64_t kQueuedStars = 1 << 18;
constexpr int32_t kMostQueuedRows = 256;
// Wider grids are walked on the calling thread alone.
constexpr int32_t kMostQueuedColumns = 16384;

// n generator steps in one.
GeneratorSteps generatorJump(uint64_t n) {
    GeneratorSteps total{1u, 0u};
    GeneratorSteps power = kSteps[1];
    for (; n != 0; n >>= 1) {
        if (n & 1) total = GeneratorSteps{power.mul * total.mul, power.mul * total.add + power.add};
        power = GeneratorSteps{power.mul * power.mul, power.mul * power.add + power.add};
    }
    return total;
}

// Collects one row's stars into its slot, each with the rows its splat may draw.
template <class Pixel>
struct SlotSink {
    QueuedStar<Pixel>* stars;
    const StarCanvas& canvas;
    int32_t height;
    int32_t count;
    void star(double radius, double centreX, double centreY, double depth, const Pixel& colour) {
        QueuedStar<Pixel>& q = stars[count++];
        q = QueuedStar<Pixel>{radius, centreX, centreY, depth, colour, 0, -1};
        if (!splatRowSpan(canvas, radius, centreY, depth, height, &q.top, &q.bottom)) {
            q.top = 0;
            q.bottom = -1;
        }
    }
};

// The rows between the walk and the tiles. Any thread may make a row's stars
// (a pure function of the row: its generator state comes from a jump), a few
// hundred rows ahead at most; the calling thread hands the rows to the tiles
// in order, each only after the host's progress call for the row before it
// came back. The output is cut into tiles of stripes of rows; one thread at a
// time holds a tile and splats every handed row's stars in walk order into
// it, so every pixel sees its stars in walk order whichever thread draws it.
template <class Pixel>
struct RowQueue {
    struct alignas(64) Slot {
        std::atomic<int64_t> madeRow{-1};  // the row whose stars the slot holds
        int32_t count = 0;
        bool binned = false;  // its stars listed by tile (else every tile looks at every star)
    };
    struct alignas(64) Tile {
        std::atomic<int32_t> rows{0};  // rows this tile has splatted
        std::atomic<bool> held{false};
    };

    const PF_EffectWorld* input;
    const StarCanvas& canvas;
    const StarFieldConstants& constants;
    PF_EffectWorld* depthBuffer;
    PF_EffectWorld* output;
    int bands;
    int tiles;
    int32_t rows;
    int32_t columns;
    int32_t slotCount;
    QueuedStar<Pixel>* stars;  // slotCount x columns
    // Per slot, the stars each tile draws: tile t's are binnedStars[tileStart[t]
    // to tileStart[t + 1]), in walk order; at most columns x kBinsPerStar.
    int32_t* tileStarts;       // slotCount x (tiles + 1)
    int32_t* binnedStars;      // slotCount x columns x kBinsPerStar
    Slot* slots;
    Tile* tile;                // tiles of them
    GeneratorSteps rowSteps;   // the draws of one row

    std::atomic<int32_t> nextToMake{0};
    std::atomic<int32_t> handed{0};  // rows the tiles may splat
    std::atomic<int32_t> allTilesDone{0};  // rows every tile has splatted, or fewer
    std::atomic<bool> closed{false};
    BandSignal signal;  // every change of the above wakes whoever waits

    RowQueue(const PF_EffectWorld* in, const StarCanvas& c, const StarFieldConstants& k, PF_EffectWorld* depth,
             PF_EffectWorld* out, int bandCount, int tileCount, int32_t rowCount, int32_t columnCount,
             int32_t slotTotal, void* memory)
        : input(in), canvas(c), constants(k), depthBuffer(depth), output(out), bands(bandCount), tiles(tileCount),
          rows(rowCount), columns(columnCount), slotCount(slotTotal), rowSteps(generatorJump(6ull * columnCount)) {
        unsigned char* at = static_cast<unsigned char*>(memory);
        tile = reinterpret_cast<Tile*>(at);
        for (int i = 0; i < tiles; ++i) new (&tile[i]) Tile();
        at += sizeof(Tile) * tiles;
        slots = reinterpret_cast<Slot*>(at);
        for (int32_t i = 0; i < slotCount; ++i) new (&slots[i]) Slot();
        at += sizeof(Slot) * slotCount;
        stars = reinterpret_cast<QueuedStar<Pixel>*>(at);
        at += sizeof(QueuedStar<Pixel>) * static_cast<size_t>(slotCount) * columns;
        tileStarts = reinterpret_cast<int32_t*>(at);
        at += sizeof(int32_t) * static_cast<size_t>(slotCount) * (tiles + 1);
        binnedStars = reinterpret_cast<int32_t*>(at);
    }
    static size_t bytesFor(int tileCount, int32_t slotTotal, int32_t columnCount) {
        return sizeof(Tile) * tileCount + sizeof(Slot) * slotTotal +
               sizeof(QueuedStar<Pixel>) * static_cast<size_t>(slotTotal) * columnCount +
               sizeof(int32_t) * static_cast<size_t>(slotTotal) * (tileCount + 1) +
               sizeof(int32_t) * static_cast<size_t>(slotTotal) * columnCount * kBinsPerStar;
    }
    // Tile t's rows: stripe t of every tiles stripes.
    SplatRows tileRows(int t) const { return SplatRows{kStripeRows, kStripeRows * tiles, kStripeRows * t}; }

    // True when row's slot is free: every tile is past the row it held before.
    bool slotFree(int32_t row) {
        if (row < allTilesDone.load() + slotCount) return true;
        int32_t least = tile[0].rows.load();
        for (int t = 1; t < tiles; ++t) {
            const int32_t r = tile[t].rows.load();
            if (r < least) least = r;
        }
        if (least > allTilesDone.load()) allTilesDone.store(least);  // a stale value only holds a maker back
        return row < least + slotCount;
    }
    double rowY(int32_t row) const { return constants.gridStep * 0.5 + constants.gridStep * row; }

    // Makes the next row not yet taken when its slot is free; false when there is none.
    bool makeOne() {
        int32_t row = nextToMake.load();
        for (;;) {
            if (closed.load() || row >= rows || !slotFree(row)) return false;
            if (nextToMake.compare_exchange_weak(row, row + 1)) break;
        }
        const GeneratorSteps jump = generatorJump(static_cast<uint64_t>(row) * 6u * static_cast<uint64_t>(columns));
        const uint32_t seed = jump.mul * 1024u + jump.add;
        Slot& slot = slots[row % slotCount];
        SlotSink<Pixel> sink{stars + static_cast<size_t>(row % slotCount) * columns, canvas, output->height, 0};
        walkRow<Pixel>(rowY(row), seed, input, canvas, constants, sink);
        slot.count = sink.count;
        slot.binned = bin(row % slotCount, sink.count);
        slot.madeRow.store(row);
        signal.wakeAll();
        return true;
    }
    bool canMake() {
        const int32_t row = nextToMake.load();
        return !closed.load() && row < rows && slotFree(row);
    }

    // The calling thread: row by row, made (by itself if no one else is at
    // it), handed to the tiles, reported to the host.
    PF_Err walk(const PF_InData* in_data, uint32_t* generatorState) {
        uint32_t seed = 1024;
        if (generatorState != nullptr) *generatorState = seed;
        const int32_t total = progressValue(canvas.fullHeight);
        for (int32_t row = 0; row < rows; ++row) {
            Slot& slot = slots[row % slotCount];
            while (slot.madeRow.load() != row) {
                if (!makeOne()) signal.waitFor([&] { return slot.madeRow.load() == row || canMake(); });
            }
            handed.store(row + 1);
            signal.wakeAll();
            seed = rowSteps.mul * seed + rowSteps.add;
            if (generatorState != nullptr) *generatorState = seed;
            const PF_Err err = in_data->inter.progress(in_data->effect_ref, progressValue(rowY(row)), total);
            if (err != PF_Err_NONE) {
                return err;
            }
        }
        return PF_Err_NONE;
    }
    // No row is handed after this.
    void close() {
        closed.store(true);
        signal.wakeAll();
    }

    // The tiles whose stripes star q's rows reach: first and then count-1
    // more, wrapping; count 0 for none.
    void tilesOf(const QueuedStar<Pixel>& q, int* first, int* count) const {
        if (q.top > q.bottom) {
            *count = 0;
            return;
        }
        const int32_t fromStripe = q.top / kStripeRows, toStripe = q.bottom / kStripeRows;
        *first = static_cast<int>(fromStripe % tiles);
        *count = toStripe - fromStripe + 1 >= tiles ? tiles : static_cast<int>(toStripe - fromStripe + 1);
    }

    // Lists the slot's stars by tile, in walk order within each (a counting
    // sort); false when they need more room than the slot has.
    bool bin(int32_t slotIndex, int32_t count) {
        const QueuedStar<Pixel>* s = stars + static_cast<size_t>(slotIndex) * columns;
        int32_t* start = tileStarts + static_cast<size_t>(slotIndex) * (tiles + 1);
        int32_t* list = binnedStars + static_cast<size_t>(slotIndex) * columns * kBinsPerStar;
        for (int t = 0; t <= tiles; ++t) start[t] = 0;
        int64_t total = 0;
        for (int32_t i = 0; i < count; ++i) {
            int first, n;
            tilesOf(s[i], &first, &n);
            for (int k = 0, t = first; k < n; ++k, t = t + 1 == tiles ? 0 : t + 1) ++start[t + 1];
            total += n;
        }
        if (total > static_cast<int64_t>(columns) * kBinsPerStar) return false;
        for (int t = 0; t < tiles; ++t) start[t + 1] += start[t];
        // start[t] now counts the entries before tile t; each tile's own fill
        // position walks from there, taken back when done.
        for (int32_t i = 0; i < count; ++i) {
            int first, n;
            tilesOf(s[i], &first, &n);
            for (int k = 0, t = first; k < n; ++k, t = t + 1 == tiles ? 0 : t + 1) list[start[t]++] = i;
        }
        for (int t = tiles; t > 0; --t) start[t] = start[t - 1];
        start[0] = 0;
        return true;
    }

    // Splats the handed rows into tile t while this thread holds it.
    void drawTile(int t) {
        Tile& mine = tile[t];
        const SplatRows rowSet = tileRows(t);
        int32_t done = mine.rows.load();
        for (int32_t upTo = handed.load(); done < upTo; ++done) {
            const int32_t slotIndex = done % slotCount;
            const Slot& slot = slots[slotIndex];
            const QueuedStar<Pixel>* s = stars + static_cast<size_t>(slotIndex) * columns;
            if (slot.binned) {
                const int32_t* start = tileStarts + static_cast<size_t>(slotIndex) * (tiles + 1);
                const int32_t* list = binnedStars + static_cast<size_t>(slotIndex) * columns * kBinsPerStar;
                for (int32_t k = start[t]; k < start[t + 1]; ++k) {
                    const QueuedStar<Pixel>& q = s[list[k]];
                    splatStarRows(canvas, q.radius, q.centreX, q.centreY, q.depth, q.colour, depthBuffer, output,
                                  rowSet);
                }
                continue;
            }
            for (int32_t i = 0; i < slot.count; ++i) {
                // Most stars miss most tiles: the rows are checked here before the splat's set-up.
                if (s[i].top > s[i].bottom || rowSet.from(s[i].top) > s[i].bottom) continue;
                splatStarRows(canvas, s[i].radius, s[i].centreX, s[i].centreY, s[i].depth, s[i].colour, depthBuffer,
                              output, rowSet);
            }
        }
        mine.rows.store(done);
    }

    // One pass over the tiles from first on, drawing every one that has rows
    // to draw and no other thread holding it; true when it drew any.
    bool drawTiles(int first) {
        bool drew = false;
        for (int k = 0; k < tiles; ++k) {
            const int t = (first + k) % tiles;
            Tile& candidate = tile[t];
            while (worthDrawing(candidate) && !candidate.held.exchange(true)) {
                drawTile(t);
                candidate.held.store(false);
                drew = true;
                signal.wakeAll();
                // A row handed between the last look and the release is taken
                // by whoever looks next: this thread, by going round again.
            }
        }
        return drew;
    }
    bool everyTileDone() {
        const int32_t upTo = handed.load();
        for (int t = 0; t < tiles; ++t) {
            if (tile[t].rows.load() < upTo || tile[t].held.load()) return false;
        }
        return true;
    }
    // Whether tile t has enough handed rows waiting to be worth taking: a
    // few at a time while the walk goes on, so that threads do not pass
    // tiles back and forth for every row; any at all once it is over.
    bool worthDrawing(const Tile& t) const {
        const int32_t upTo = handed.load();
        const int32_t waiting = upTo - t.rows.load();
        return waiting > 0 && (waiting >= kBatchRows || upTo == rows || closed.load());
    }
    // Whether a tile may have rows worth drawing that no thread holds.
    bool tileWaiting() {
        for (int t = 0; t < tiles; ++t) {
            if (worthDrawing(tile[t]) && !tile[t].held.load()) return true;
        }
        return false;
    }
    // Fewer rows are made or being made ahead of the walk than there are
    // bands: making comes first, or a wide grid's rows starve the tiles.
    bool shortOfRows() const { return nextToMake.load() - handed.load() < bands; }

    // A band's thread, and the calling thread once its walk is over: draws
    // tiles, starting with its own share of them, and makes rows ahead when
    // there is nothing to draw, until the queue is closed and every tile done.
    void work(int band) {
        const int first = band * tiles / bands;
        for (;;) {
            if (shortOfRows() && makeOne()) continue;
            if (drawTiles(first)) continue;
            if (makeOne()) continue;
            if (closed.load() && everyTileDone()) return;
            signal.waitFor([this] { return tileWaiting() || canMake() || (closed.load() && everyTileDone()); });
        }
    }
    static void runBand(void* context, int band, int) { static_cast<RowQueue*>(context)->work(band); }
};

// Holds the pool for one pass; on every way out, a thrown host call too, the
// handed rows are all drawn before the pass returns. The calling thread
// draws tiles alongside the band threads once its walk is over.
template <class Pixel>
struct BandRun {
    BandPool& pool;
    RowQueue<Pixel>& queue;
    ~BandRun() {
        queue.close();
        queue.work(0);
        pool.finish();
    }
};
#endif

}  // namespace

template <class Pixel>
PF_Err drawStarField(const PF_InData* in_data, const PF_EffectWorld* input, PF_EffectWorld* output,
                     PF_EffectWorld* depthBuffer, const StarCanvas& canvas, const StarFieldConstants& constants,
                     BandPool* pool, uint32_t* generatorState) {
#if GLIMMERFLIGHT_BAND_THREADS
    const int bands = pool != nullptr ? pool->bandsFor(output->width, output->height) : 1;
    if (bands > 1 && bands <= kMostBands && constants.gridStep > 0) {
        // The rows and columns the walk takes, counted as it steps.
        const double halfStep = constants.gridStep * 0.5;
        int64_t rows = 0, columns = 0;
        for (double y = halfStep; y < canvas.fullHeight; y += constants.gridStep) ++rows;
        for (double x = halfStep; x < canvas.fullWidth && columns <= kMostQueuedColumns; x += constants.gridStep) {
            ++columns;
        }
        if (rows > 0 && columns > 0 && columns <= kMostQueuedColumns && rows < INT32_MAX && pool->acquire()) {
            int64_t slotCount = kQueuedStars / columns;
            if (slotCount > kMostQueuedRows) slotCount = kMostQueuedRows;
            if (slotCount < 2 * bands) slotCount = 2 * bands;
            // As many tiles as the bands take, and no stripe that starts below the frame.
            int tiles = bands * kTilesPerBand;
            const int32_t stripes = (output->height + kStripeRows - 1) / kStripeRows;
            if (tiles > stripes) tiles = stripes;
            void* memory = pool->scratch(RowQueue<Pixel>::bytesFor(tiles, static_cast<int32_t>(slotCount),
                                                                   static_cast<int32_t>(columns)));
            RowQueue<Pixel> queue(input, canvas, constants, depthBuffer, output, bands, tiles,
                                  static_cast<int32_t>(rows), static_cast<int32_t>(columns),
                                  static_cast<int32_t>(slotCount), memory);
            pool->launch(&RowQueue<Pixel>::runBand, &queue, bands);
            BandRun<Pixel> run{*pool, queue};
            return queue.walk(in_data, generatorState);
        }
    }
#else
    (void)pool;
#endif
    DrawNow<Pixel> now{canvas, depthBuffer, output};
    return walkGrid<Pixel>(in_data, input, canvas, constants, now, generatorState);
}

template PF_Err drawStarField<PF_Pixel>(const PF_InData*, const PF_EffectWorld*, PF_EffectWorld*, PF_EffectWorld*,
                                         const StarCanvas&, const StarFieldConstants&, BandPool*, uint32_t*);
template PF_Err drawStarField<PF_Pixel16>(const PF_InData*, const PF_EffectWorld*, PF_EffectWorld*, PF_EffectWorld*,
                                           const StarCanvas&, const StarFieldConstants&, BandPool*, uint32_t*);
