// What loading one .x file may cost: the bytes of memory the loader holds for it (file bytes,
// the inflated body, the parsed objects, the merged mesh, decoded textures), granted from the
// sizes of the files it reads on disk, so that no file can cost more than a fixed multiple of
// what it is worth. Passing the grant stops the load.
#pragma once

#include <cstdint>
#include <stdexcept>

struct BudgetExceeded : std::runtime_error {
    BudgetExceeded() : std::runtime_error("file costs more memory than it is worth") {}
};

class LoadBudget {
public:
    // Bytes of memory per byte of file: text and binary meshes need 3 to 7, compressed ones about
    // that times their ratio (a sphere of 64k vertices: 18), a mesh shown through several
    // references that many times.
    static constexpr std::uint64_t kBytesPerFileByte = 64;
    // Every load may use this much whatever its size: small meshes with textures up to 2048 x 2048.
    static constexpr std::uint64_t kAllowance = std::uint64_t(32) << 20;
    // No load goes past this, however large its files: some five million vertices with their
    // faces, far beyond what a software rasterizer draws; the demo's meshes need under 2 MB.
    static constexpr std::uint64_t kCap = std::uint64_t(512) << 20;

    LoadBudget() = default;
    explicit LoadBudget(std::uint64_t fileBytes) { Grant(fileBytes); }

    // Adds the worth of the bytes read from a file (the mesh file, each texture file once).
    void Grant(std::uint64_t fileBytes);
    // Takes bytes about to be allocated; throws BudgetExceeded past the grant.
    void Spend(std::uint64_t bytes);
    // Gives back bytes freed (a temporary copy).
    void Release(std::uint64_t bytes);

    std::uint64_t Limit() const { return limit_; }
    std::uint64_t Left() const { return limit_ - held_; }
    std::uint64_t Held() const { return held_; }
    // The most held at once.
    std::uint64_t Peak() const { return peak_; }

private:
    std::uint64_t limit_ = kAllowance;
    std::uint64_t held_ = 0;
    std::uint64_t peak_ = 0;
};

// Byte counts for element arrays, saturating rather than wrapping.
constexpr std::uint64_t BytesFor(std::uint64_t count, std::uint64_t bytesEach)
{
    return bytesEach != 0 && count > UINT64_MAX / bytesEach ? UINT64_MAX : count * bytesEach;
}
