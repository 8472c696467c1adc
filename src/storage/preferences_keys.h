// The names under which the preferences are stored, and their built-in
// defaults.
//
// Each key lives in one persistence data type (persistence_types.h); the
// comment before each group names it. Most keys are machine-wide (the client
// data); the per-user options, the window frame and the debugging switches
// that turn safety checks off or force their outcome live in the per-user
// store, so that only the user who runs the client can set them.
//
// Plain constants: any thread may read them.
#pragma once

namespace qor {

// Built-in default of the page resources' brand.
inline constexpr wchar_t c_DefaultBrand[] = L"default";

// Client data (machine-wide), read at load -------------------------------------
inline constexpr wchar_t c_InstallVersionRegKey[] = L"InstallationVersion";
inline constexpr wchar_t c_PrefsCurlDebugOutput[] = L"Dbg_CurlOutput";
inline constexpr wchar_t c_PrefsDownloaderDebugOutput[] = L"Dbg_DownloaderOutput";
inline constexpr wchar_t c_PrefsUpsellFlag[] = L"UpsellFlag";
inline constexpr wchar_t c_PrefsDownloadProgressFlag[] = L"SkipDownloadProgress";
inline constexpr wchar_t c_SkipInstallerDeleteReg[] = L"Dbg_SkipInstallerDelete";
inline constexpr wchar_t c_ForceBrokenConfig[] = L"ForceBrokenConfig";
inline constexpr wchar_t c_skipGameUpdateVersionCheck[] = L"SkipGameUpdateVersionCheck";
inline constexpr wchar_t c_NoCDNFallback[] = L"NoCDNSegmentFallback";
inline constexpr wchar_t c_SkipAssetCheck[] = L"SkipAssetCheck";
inline constexpr wchar_t c_AssetBrand[] = L"AssetBrand";
inline constexpr wchar_t c_AssetLastModified[] = L"AssetLastModified";
inline constexpr wchar_t c_AssetVersion[] = L"AssetVersion";
inline constexpr wchar_t c_LastPlayed[] = L"LastPlayed";
inline constexpr wchar_t c_MaxDownloadTries[] = L"MaxDownloadTries";
inline constexpr wchar_t c_AutoGameUpdates[] = L"AutoGameUpdates";
inline constexpr wchar_t c_PrefsLayerReg[] = L"Layer";
inline constexpr wchar_t c_InstallPathRegKey[] = L"InstallationPath";
inline constexpr wchar_t c_LatestVersionAvailable[] = L"LatestVersionAvailable";
inline constexpr wchar_t c_PrefsDefaultSiteIDKey[] = L"SiteID";
inline constexpr wchar_t c_PrefsDefaultLanguageKey[] = L"LangID";
inline constexpr wchar_t c_OptInRegKey[] = L"OptOut";
inline constexpr wchar_t c_PrefsOptOutReportedFlagEN[] = L"OptOutReportedEN";
inline constexpr wchar_t c_PrefsOptOutReportedFlagDE[] = L"OptOutReportedDE";
inline constexpr wchar_t c_PrefsOptOutReportedFlagES[] = L"OptOutReportedES";
inline constexpr wchar_t c_PrefsOptOutReportedFlagFR[] = L"OptOutReportedFR";
inline constexpr wchar_t c_PrefsOptOutReportedFlagJP[] = L"OptOutReportedJP";
inline constexpr wchar_t c_PrefsOptOutReportedFlagIT[] = L"OptOutReportedIT";
inline constexpr wchar_t c_PrefsOptOutReportedFlagDN[] = L"OptOutReportedDN";
inline constexpr wchar_t c_PrefsOptOutReportedFlagDU[] = L"OptOutReportedDU";
inline constexpr wchar_t c_PrefsOptOutReportedFlagSW[] = L"OptOutReportedSW";
inline constexpr wchar_t c_PrefsOptOutReportedFlagPT[] = L"OptOutReportedPT";
inline constexpr wchar_t c_SkipStubDeleteKey[] = L"SkipStubDelete";
inline constexpr wchar_t c_EventLoggingActive[] = L"EventLoggingActive";
inline constexpr wchar_t kUILoggingActiveRegistryKey[] = L"UILoggingActive";

// Client data (machine-wide), read or written when asked -----------------------
inline constexpr wchar_t c_ToolbarEverInstalled[] = L"ToolbarInstallation";
inline constexpr wchar_t c_PastFirstRun[] = L"PastFirstRun";
inline constexpr wchar_t c_CurrentAdUpsell[] = L"CurrentAdUpsell";
inline constexpr wchar_t c_UpsellExtDataRegKey[] = L"UpsellExtData";
inline constexpr wchar_t c_IsPennasetMember[] = L"PennasetMember";
inline constexpr wchar_t c_InstallFlag[] = L"InstallFlag";
inline constexpr wchar_t c_AutoupdateRestart[] = L"AutoupdateRestart";
inline constexpr wchar_t kOSMeetsMinimumRequirementRegistryKey[] = L"OSMeetsMinimumRequirement";

// User data (per user), read at load and written at shutdown -------------------
inline constexpr wchar_t c_soundEnabled[] = L"SoundEnabled";
inline constexpr wchar_t c_NoPostActivatedLaunch[] = L"NoPostActivatedLaunch";
inline constexpr wchar_t c_ShowGameVideos[] = L"ShowGameVideos";
inline constexpr wchar_t c_SortOrderReg[] = L"SortOrder";
inline constexpr wchar_t c_WindowX[] = L"WindowX";
inline constexpr wchar_t c_WindowY[] = L"WindowY";
inline constexpr wchar_t c_WindowWidth[] = L"WindowWidth";
inline constexpr wchar_t c_WindowHeight[] = L"WindowHeight";

// User data (per user): debugging switches that skip a safety check or force
// its outcome, read at load and never written. They are kept per user rather
// than machine-wide so that no other user of the machine can set them.
inline constexpr wchar_t c_ForceAutoUpdate[] = L"Dbg_ForceAutoUpdate";
inline constexpr wchar_t c_IgnoreAutoUpdate[] = L"Dbg_IgnoreAutoUpdate";
inline constexpr wchar_t c_SkipConnectionCheck[] = L"SkipConnectionCheck";
inline constexpr wchar_t c_ForceMD5Failure[] = L"ForceMD5Failure";
inline constexpr wchar_t c_SkipMD5Check[] = L"SkipMD5Check";
// Read when asked, for the same reason.
inline constexpr wchar_t kEnableDeveloperToolsRegistryKey[] = L"EnableDeveloperTools";

// User data (per user), read or written when asked -----------------------------
inline constexpr wchar_t c_ToolbarUpsellShown[] = L"ToolbarUpsellShown";
inline constexpr wchar_t kBillboardsShownRegistryKey[] = L"BillboardsShown";

// Game data ---------------------------------------------------------------------
inline constexpr wchar_t c_ProgramFilesSeachedRegKey[] = L"ProgramFilesSearched";
inline constexpr wchar_t c_DBConvertedRegKey[] = L"DBConverted";

// Install data: the installation id sits under the empty key (also in the
// class data), the history of game install folders under numbered keys.
inline constexpr wchar_t c_InstallationIdKey[] = L"";
inline constexpr wchar_t c_GamePathHistoryFormat[] = L"GamePath%02d";

// Update data and upsell data ---------------------------------------------------
inline constexpr wchar_t c_LastUpdateRegKey[] = L"LastUpdate";
inline constexpr wchar_t c_UpsellGameFormat[] = L"%s%02d";
inline constexpr wchar_t c_UpsellGamePrefix[] = L"Games";

// Configuration data ------------------------------------------------------------
inline constexpr wchar_t c_GameInstallationPath[] = L"GameBasePath";
inline constexpr wchar_t c_DownloadUrlRegKey[] = L"DownloadUrl";

// Persistence data --------------------------------------------------------------
inline constexpr wchar_t c_BrandingCode[] = L"Branding";
inline constexpr wchar_t c_BrandingAfCode[] = L"BrandingAfCode";
inline constexpr wchar_t c_BrandingSubCode[] = L"BrandingSubCode";
inline constexpr wchar_t c_EventInfoFailed[] = L"EventInfoFailed";

// QA test data ------------------------------------------------------------------
inline constexpr wchar_t c_TestScriptRegKey[] = L"TestScript";

}  // namespace qor
