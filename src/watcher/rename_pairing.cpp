/*
 * Pairs paths that vanished between two vault snapshots with paths that appeared, as renames.
 * Reported pairs are taken first, then an identity pass (device and inode) and a content pass
 * (nonzero size plus SHA-256). Each pass accepts a pair only when both of its sides have exactly
 * one candidate. Buckets keyed by the fingerprint's bytes keep a pass from comparing every removed
 * path with every added one.
 */
#include "watcher/rename_pairing.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

namespace norvel::watcher {

bool fingerprints_match(PairingPass pass, const FileFingerprint& removed, const FileFingerprint& added) {
    if (pass == PairingPass::identity) return removed.identity == added.identity;
    // Empty files are never paired by content: every empty file has the same size and hash, so any
    // pairing of them would be a guess.
    return removed.size != 0 && removed.size == added.size && removed.sha256 == added.sha256;
}

namespace {

// Bucket keys under which matching fingerprints meet, so that a pass does not compare every
// removed file with every added one; fingerprints_match still decides within a bucket.
std::string bucket_key(PairingPass pass, const FileFingerprint& f) {
    std::string key;
    if (pass == PairingPass::identity) {
        // Sixteen bytes, the device then the inode, 8 bytes each, so equal identities give equal
        // keys.
        key.resize(16);
        std::memcpy(key.data(), &f.identity.device, 8);
        std::memcpy(key.data() + 8, &f.identity.inode, 8);
    } else {
        key.resize(8 + f.sha256.size());
        std::memcpy(key.data(), &f.size, 8);
        std::memcpy(key.data() + 8, f.sha256.data(), f.sha256.size());
    }
    return key;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> pair_renames(const std::set<std::string>& removed,
                                                              const std::set<std::string>& added,
                                                              const VaultSnapshot& previous, const VaultSnapshot& next,
                                                              PairingPass pass) {
    std::unordered_multimap<std::string, const std::string*> by_key;
    by_key.reserve(added.size());
    // `next.at` throws for a path missing from `next`; `detect_renames` only passes added paths it
    // took from `next` itself.
    for (const auto& a : added) by_key.emplace(bucket_key(pass, next.at(a)), &a);
    std::vector<std::pair<std::string, std::string>> candidates;
    for (const auto& r : removed) {
        const FileFingerprint& before = previous.at(r);
        auto [lo, hi] = by_key.equal_range(bucket_key(pass, before));
        for (auto it = lo; it != hi; ++it)
            if (fingerprints_match(pass, before, next.at(*it->second))) candidates.emplace_back(r, *it->second);
    }
    return candidates;
}

std::vector<RenamePair> detect_renames(const VaultSnapshot& previous, const VaultSnapshot& next,
                                       const std::vector<RenamePair>& reported, std::set<std::string>& touched) {
    std::set<std::string> removed, added;
    for (const auto& [path, _] : previous)
        if (!next.contains(path)) removed.insert(path);
    for (const auto& [path, _] : next)
        if (!previous.contains(path)) added.insert(path);
    touched.insert(removed.begin(), removed.end());
    touched.insert(added.begin(), added.end());

    std::vector<RenamePair> renames;
    for (const auto& pair : reported) {
        // A reported pair counts only when its source really vanished and its target really
        // appeared. Each path is used once, so a later reported pair that reuses either side is
        // dropped.
        if (removed.contains(pair.from) && added.contains(pair.to)) {
            removed.erase(pair.from);
            added.erase(pair.to);
            renames.push_back(pair);
        }
    }
    for (PairingPass pass : {PairingPass::identity, PairingPass::content}) {
        if (removed.empty() || added.empty()) break;
        auto candidates = pair_renames(removed, added, previous, next, pass);
        std::map<std::string_view, int> from_count, to_count;
        for (const auto& [r, a] : candidates) {
            ++from_count[r];
            ++to_count[a];
        }
        std::vector<RenamePair> accepted;
        // If one removed file matches two added ones (say two copies of it), neither pair is
        // taken, and both paths stay open for the next pass.
        for (const auto& [r, a] : candidates)
            if (from_count[r] == 1 && to_count[a] == 1) accepted.push_back({r, a});
        for (auto& pair : accepted) {
            removed.erase(pair.from);
            added.erase(pair.to);
            renames.push_back(std::move(pair));
        }
    }
    // Ordered by source path, so the result does not depend on which pass found each pair.
    std::stable_sort(renames.begin(), renames.end(),
                     [](const RenamePair& x, const RenamePair& y) { return x.from < y.from; });
    return renames;
}

}  // namespace norvel::watcher
