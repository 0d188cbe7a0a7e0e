#include "tools/MatrixPartition.h"

#include <algorithm>

#include "platform/WorkerThreads.h"
#include "table/CountTableFile.h"
#include "table/MatrixReader.h"
#include "tools/TableInput.h"

namespace Varnok {

MerBounds MerBounds::Of(const MerRange& range, int32_t merSize) {
    MerBounds bounds;
    if (merSize <= 31) {
        bounds.first = range.FirstMer(merSize);
        if (!range.ReachesEnd()) bounds.end = range.EndMer(merSize);
    } else {
        bounds.first = range.FirstLongMer(merSize);
        if (!range.ReachesEnd()) bounds.end = range.EndLongMer(merSize);
    }
    return bounds;
}

std::vector<MatrixPartition::Sample> MatrixPartition::SamplesOf(const MatrixInput& input,
                                                                const MerBounds& whole, size_t noSamples) {
    std::vector<Sample> samples;
    if (noSamples == 0) return samples;
    if (input.IsMatrix()) {
        // The index's entries within whole, each standing for the rows up to the next; taken a step of
        // them at a time when they are more than noSamples.
        const MatrixReader reader(input.fileName);
        const auto& index = reader.Index();
        const auto inside = [&](MatrixMer mer) {
            return whole.first <= mer && (!whole.end || mer < *whole.end);
        };
        std::vector<size_t> within;
        for (size_t i = 0; i < index.size(); ++i)
            if (inside(index[i].first)) within.push_back(i);
        const size_t step = (within.size() + noSamples - 1) / std::max<size_t>(noSamples, 1);
        for (size_t j = 0; j < within.size(); j += step) {
            const size_t last = std::min(j + step, within.size()) - 1;
            const size_t after = within[last] + 1;
            const uint64_t endOffset = after < index.size() ? index[after].second : reader.RowsEnd();
            samples.push_back({index[within[j]].first, endOffset - index[within[j]].second});
        }
        return samples;
    }
    const TableInput table(input.fileName, input.foreign);
    const auto [first, end] = table.EntriesBetween(whole.first, whole.end);
    const uint64_t n = end - first;
    const uint64_t taken = std::min<uint64_t>(noSamples, n);
    const uint64_t entryBytes = CountTableEntrySize(table.MerSize());
    for (uint64_t i = 0; i < taken; ++i) {
        // Stretch i holds entries [first + i n / taken, first + (i + 1) n / taken): none empty, as taken <=
        // n.
        const uint64_t from = first + static_cast<uint64_t>((unsigned __int128)i * n / taken);
        const uint64_t to = first + static_cast<uint64_t>((unsigned __int128)(i + 1) * n / taken);
        samples.push_back({table.MerAt(from), (to - from) * entryBytes});
    }
    return samples;
}

std::vector<MerBounds> MatrixPartition::Cut(std::vector<Sample> samples, const MerBounds& whole,
                                            size_t noParts) {
    std::erase_if(samples, [&](const Sample& sample) {
        return sample.mer < whole.first || (whole.end && !(sample.mer < *whole.end));
    });
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.mer < b.mer; });
    long double total = 0;
    for (const Sample& sample : samples)
        total += static_cast<long double>(sample.weight);
    std::vector<MerBounds> parts;
    MatrixMer first = whole.first;
    long double before = 0; // the weight of the samples before the current one
    size_t cutsMade = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& sample = samples[i];
        // Cut p (1 <= p < noParts) falls at the first sample with at least p / noParts of the weight
        // below its k-mer; never at the k-mer of the sample before (samples of one k-mer, from several
        // inputs, stay in one part) nor at the part's first.
        if (cutsMade + 1 < noParts && first < sample.mer && (i == 0 || samples[i - 1].mer < sample.mer) &&
            before >= total * static_cast<long double>(cutsMade + 1) / static_cast<long double>(noParts)) {
            parts.push_back({first, sample.mer});
            first = sample.mer;
            // A sample heavier than a share leaves the shares it spans without a cut of their own.
            while (cutsMade + 1 < noParts && before >= total * static_cast<long double>(cutsMade + 1) /
                                                           static_cast<long double>(noParts))
                ++cutsMade;
        }
        before += static_cast<long double>(sample.weight);
    }
    parts.push_back({first, whole.end});
    return parts;
}

std::vector<MerBounds> MatrixPartition::Balanced(const std::vector<MatrixInput>& inputs,
                                                 const MerBounds& whole, size_t noParts, int32_t noThreads) {
    if (noParts <= 1 || inputs.empty()) return {whole};
    const size_t each = std::clamp<size_t>(samplesInAll / inputs.size(), minSamples, maxSamples);
    std::vector<std::vector<Sample>> perInput(inputs.size());
    CommonCode::WorkerThreads::ForEach(noThreads, inputs.size(), [&](size_t i, int32_t) {
        perInput[i] = SamplesOf(inputs[i], whole, each);
    });
    std::vector<Sample> samples;
    for (const std::vector<Sample>& some : perInput)
        samples.insert(samples.end(), some.begin(), some.end());
    return Cut(std::move(samples), whole, noParts);
}

} // namespace Varnok
