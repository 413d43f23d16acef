# Installation and the find_package(nuv_BkgRemoval) package.
