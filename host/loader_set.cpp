/*
 * Gathers the loaders of one folder and finds one by its family, leaving both jobs to helpers
 * shared by library type.
 */
#include "host/loader_set.h"

#include "host/families.h"

namespace ostrel::host {

LoaderSet LoaderSet::loadFrom(const std::string& dir, std::vector<std::string>* errors) {
    LoaderSet set;
    set.loaders_ = loadEachFamily<LoaderLibrary>(dir, loaderFileName, errors);
    return set;
}

const LoaderLibrary* LoaderSet::find(const std::string& family) const noexcept { return findFamily(loaders_, family); }

}  // namespace ostrel::host
