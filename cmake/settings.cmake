# Values the maker supplies at build time; the compiled-in configuration reads them.
set(ORVANTA_UPDATE_HOST "updates.orvanta.app" CACHE STRING "Host name of the update server")
set(ORVANTA_AUTHORS "Orvanta" CACHE STRING "The maker's name in the package information")
# Base64 of the minisign public-key file whose secret key signs the update packages.
set(ORVANTA_UPDATER_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzRENEI3MEEyQzNFQjNCNgpSV1Myc3o0c0NyZlVkQVVsNDRrdTdCQ3VLbGNhU3AvSDNUZVUvcmhoYy9GTWpXSWdHeXUzb0JGcAo=" CACHE STRING "Update-signing public key (minisign, base64)")
# The release date of this version in the AppStream metadata; the build date unless given
# (SOURCE_DATE_EPOCH, when set, makes it reproducible).
string(TIMESTAMP ORVANTA_BUILD_DATE "%Y-%m-%d" UTC)
set(ORVANTA_RELEASE_DATE "${ORVANTA_BUILD_DATE}" CACHE STRING "Release date of this version (YYYY-MM-DD)")
