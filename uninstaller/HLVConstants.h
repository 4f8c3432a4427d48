#pragma once
// The uninstaller's own texts and names: it shares no product code with the viewer.
namespace uninstaller::HLVConstants {

namespace Alert {
inline constexpr const char* yes = "Yes";
inline constexpr const char* cancel = "Cancel";
inline constexpr const char* halvane = "Halvane";
inline constexpr const char* doYouWishToUninstallViewer =
    "Do you wish to uninstall Halvane Viewer from this computer?";
inline constexpr const char* doYouWishToUninstall =
    "Do you wish to uninstall Halvane from this computer?";
}  // namespace Alert

// Where the viewer installs its support files: a bundle path containing it selects the
// viewer's own uninstall tool.
inline constexpr const char* viewerFolderMarker = "HLVViewForMac";
// Installed beside the viewer, so that is where the program stands when nothing says else.
inline constexpr const char* standardBundlePath =
    "/Library/Application Support/HLVViewForMac/HalvaneViewerUninstaller.app";
inline constexpr const char* uninstallTool =
    "/Applications/HalvaneViewer.app/Contents/Resources/Uninstaller";
// The host-side suite runs as a user service.
inline constexpr const char* suiteService = "com.Ostrel.HLVSuite.service";
inline constexpr const char* uninstallAction = "UNInstallAction";

}  // namespace uninstaller::HLVConstants
