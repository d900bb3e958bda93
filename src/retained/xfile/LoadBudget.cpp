/*
 * Keeps held bytes within a capped grant.
 */
#include "retained/xfile/LoadBudget.h"

#include <algorithm>

void LoadBudget::Grant(std::uint64_t fileBytes)
{
    // Capping the worth before adding keeps the sum within 2 * kCap, so it cannot wrap.
    limit_ = std::min(kCap, limit_ + std::min(kCap, BytesFor(fileBytes, kBytesPerFileByte)));
}

void LoadBudget::Spend(std::uint64_t bytes)
{
    if (bytes > Left())
        throw BudgetExceeded();
    held_ += bytes;
    peak_ = std::max(peak_, held_);
}

void LoadBudget::Release(std::uint64_t bytes)
{
    held_ -= std::min(held_, bytes);
}
