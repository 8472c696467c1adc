// The game-library page of Quaxel.
//
// The page talks to the native side only through two calls:
//   - native to page: event_to_js(text), one JSON envelope {"action", "params"};
//   - page to native: window.external.javascriptToNative(text), one JSON
//     envelope {"action", "params"} whose params is always an object.
// event_to_js is defined before anything else, so messages that arrive while
// the document is still loading are queued and handled, in order, once the
// page has been built; then "startup" is sent, once per load.
//
// Every text that comes from outside (names, descriptions, promotions, paths,
// stub values, content and plug-in replies) enters the document as text
// nodes only; addresses are used only when they are http or https (images
// also file). Game names arrive escaped with the core's XML table and are
// decoded with that table, never by an HTML parser.
'use strict';

var qxEarlyMessages = [];
var qxPage = null;

function event_to_js(text) {
  if (qxPage === null) {
    qxEarlyMessages.push(text);
    return;
  }
  qxPage.receive(text);
}

(function () {
  // ---------------------------------------------------------------- values

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }
  function text(value) {
    return typeof value === 'string' ? value : '';
  }
  function integer(value, fallback) {
    return typeof value === 'number' && isFinite(value) ? Math.trunc(value) : fallback;
  }
  function bool(value) {
    return value === true;
  }
  function list(value) {
    return Array.isArray(value) ? value : [];
  }
  function has(object, key) {
    return Object.prototype.hasOwnProperty.call(object, key);
  }

  // --------------------------------------------------------- name decoding

  // The core's XML escape table, read backwards: every form it can produce or
  // accept, mapped to its character. 128 to 159 are Windows-1252 byte values.
  var kWindows1252 = {
    128: 0x20ac, 130: 0x201a, 131: 0x0192, 132: 0x201e, 133: 0x2026, 134: 0x2020, 135: 0x2021,
    136: 0x02c6, 137: 0x2030, 138: 0x0160, 139: 0x2039, 140: 0x0152, 142: 0x017d, 145: 0x2018,
    146: 0x2019, 147: 0x201c, 148: 0x201d, 149: 0x2022, 150: 0x2013, 151: 0x2014, 152: 0x02dc,
    153: 0x2122, 154: 0x0161, 155: 0x203a, 156: 0x0153, 158: 0x017e, 159: 0x0178
  };
  var kNamedForms = {
    amp: 0x26, lt: 0x3c, gt: 0x3e, apos: 0x27, quot: 0x22, trade: 0x2122,
    Agrave: 0xc0, Aacute: 0xc1, Acirc: 0xc2, Atilde: 0xc3, Auml: 0xc4, Aring: 0xc5, AElig: 0xc6,
    Ccedil: 0xc7, Egrave: 0xc8, Eacute: 0xc9, Ecirc: 0xca, Euml: 0xcb, Igrave: 0xcc, Iacute: 0xcd,
    Icirc: 0xce, Iuml: 0xcf, Ntilde: 0xd1, Ograve: 0xd2, Oacute: 0xd3, Ocirc: 0xd4, Otilde: 0xd5,
    Ouml: 0xd6, OElig: 0x152, Oslash: 0xd8, Ugrave: 0xd9, Uacute: 0xda, Ucirc: 0xdb, Uuml: 0xdc,
    Yacute: 0xdd, szlig: 0xdf, agrave: 0xe0, aacute: 0xe1, acirc: 0xe2, atilde: 0xe3, auml: 0xe4,
    aring: 0xe5, aelig: 0xe6, ccedil: 0xe7, egrave: 0xe8, eacute: 0xe9, ecirc: 0xea, euml: 0xeb,
    igrave: 0xec, iacute: 0xed, icirc: 0xee, iuml: 0xef, ntilde: 0xf1, ograve: 0xf2, oacute: 0xf3,
    ocirc: 0xf4, otilde: 0xf5, ouml: 0xf6, oelig: 0x153, oslash: 0xf8, ugrave: 0xf9, uacute: 0xfa,
    ucirc: 0xfb, uuml: 0xfc, yacute: 0xfd, yuml: 0xff, iexcl: 0xa1, iquest: 0xbf, laquo: 0xab,
    raquo: 0xbb, copy: 0xa9, reg: 0xae
  };
  var kNumberedForms = {34: 1, 39: 1, 40: 1, 41: 1, 60: 1, 62: 1, 92: 1, 8216: 1, 8217: 1};

  function characterOfForm(form) {
    if (form.charAt(0) === '#') {
      var n = parseInt(form.slice(1), 10);
      if (has(kWindows1252, n)) return String.fromCharCode(kWindows1252[n]);
      if (has(kNumberedForms, n)) return String.fromCharCode(n);
      if (n >= 0xa1 && n <= 0xff && n !== 0xad && n !== 0xd0) return String.fromCharCode(n);
      return null;
    }
    return has(kNamedForms, form) ? String.fromCharCode(kNamedForms[form]) : null;
  }

  // One pass, left to right: a decoded character is never read again, so
  // "&amp;#60;" stays the text "&#60;". Forms outside the table stay as they are.
  function decodeName(value) {
    return text(value).replace(/&(#[0-9]{1,7}|[A-Za-z]{2,8});/g, function (whole, form) {
      var character = characterOfForm(form);
      return character === null ? whole : character;
    });
  }

  // ------------------------------------------------------------- addresses

  function safeUrl(value, allowFile) {
    var address = text(value).trim();
    if (address === '') return '';
    var url;
    try {
      url = new URL(address);
    } catch (e) {
      return '';
    }
    if (url.protocol === 'http:' || url.protocol === 'https:') return url.href;
    if (allowFile && url.protocol === 'file:') return url.href;
    return '';
  }
  // A cover: an address, or a plain absolute path of a file on this computer.
  function imageUrl(value) {
    var path = text(value);
    if (path.charAt(0) === '/') {
      return safeUrl('file://' + path.split('/').map(encodeURIComponent).join('/'), true);
    }
    return safeUrl(path, true);
  }

  // -------------------------------------------------------------- document

  function byId(id) {
    return document.getElementById(id);
  }
  // Builds an element; strings among the children become text nodes.
  function el(tag, attributes) {
    var node = document.createElement(tag);
    var keys = attributes ? Object.keys(attributes) : [];
    for (var i = 0; i < keys.length; i++) {
      var key = keys[i];
      var value = attributes[key];
      if (value === false || value === null || value === undefined) continue;
      if (key === 'text') node.textContent = String(value);
      else if (key === 'onclick') node.addEventListener('click', value);
      else node.setAttribute(key, value === true ? '' : String(value));
    }
    for (var j = 2; j < arguments.length; j++) {
      var child = arguments[j];
      if (child === null || child === undefined) continue;
      node.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
    }
    return node;
  }
  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
  }
  function setText(id, value) {
    byId(id).textContent = value;
  }
  function show(id, visible) {
    byId(id).hidden = !visible;
  }
  function button(label, onclick, attributes) {
    var a = attributes || {};
    a.type = 'button';
    a.text = label;
    a.onclick = onclick;
    return el('button', a);
  }

  // ----------------------------------------------------------------- clock

  // The host may provide its own clock (window.qxClock with now() and
  // setTimeout/clearTimeout); otherwise the browser's is used.
  var clock = window.qxClock || {
    now: function () { return Date.now(); },
    setTimeout: function (f, ms) { return window.setTimeout(f, ms); },
    clearTimeout: function (id) { window.clearTimeout(id); }
  };

  // ----------------------------------------------------------- game states

  // The states of a game's row, by the names the native side gives them; the
  // page tests hold this table against the native one.
  var S = Object.freeze({
    NEW: 0, DOWNLOADING: 1, DOWNLOADED: 3, INSTALLING: 4, INSTALLED: 5, INSTALL_QUEUED: 6,
    DOWNLOAD_FAILED: 7, INSTALL_FAILED: 9, PAUSED: 10, DOWNLOAD_STOPPED: 12, DOWNLOAD_TIMED_OUT: 13,
    DOWNLOAD_QUEUED: 16, REMOVED: 17, MANIFEST_PENDING: 19, UNAVAILABLE: 21, TRANSIENT: 22
  });
  window.qxGameStates = S;

  // ----------------------------------------------------------------- texts

  // Every text the page shows, in one table: each says what happened and,
  // where the player can do something about it, what. Placeholders in braces
  // ({name}, {0}, ...) are filled in by say() and codeText(); the document's
  // own labels name their text with a data-text attribute.
  var kTexts = {
    ui: {
      sections: 'Sections', tabLibrary: 'My games', tabStore: 'Store', tabUpdates: 'Updates',
      offline: 'Offline', wait: 'Please wait…', signIn: 'Sign in', signOut: 'Sign out',
      renewSignIn: 'Renew sign-in', options: 'Options', dismiss: 'Dismiss',
      sort: 'Sort', sortName: 'Name', sortRecent: 'Recently played', sortInstalled: 'Install date',
      sortState: 'State', listView: 'List view', gridView: 'Grid view',
      findGames: 'Find games on this computer', myGames: 'My games', gameDetails: 'Game details',
      libraryLoading: 'Loading your games…',
      libraryEmpty: 'You have no games yet. Visit the store to find one.',
      upgrade: 'Get the full version', buy: 'Buy',
      welcomeOffer: 'Welcome offer: your first game comes with a discount.',
      suggested: 'Suggested for you', noSuggestions: 'No suggestions right now. Look at the deals below.', deals: 'Deals', prices: 'Prices',
      refreshPrices: 'Refresh prices', refreshDeals: 'Refresh deals', visitSite: 'Visit the website',
      nextAd: 'Next', checkGameUpdates: 'Check for game updates', installGameUpdates: 'Install selected updates',
      waitingForAnswer: 'Waiting for an answer…',
      noAnswer: 'Quaxel did not answer in time. Please try again.',
      lastPlayed: 'Last played: {name}', recentlyPlayed: 'Recently played',
      installingPercent: 'Installing {percent}%', amount: '{done} of {size}', speed: '{rate}/s',
      timeLeft: 'About {time} left',
      stalled: 'No data has come for a while. Waiting for the store…',
      playing: 'Playing', gameRunning: '{name} is running.', gameStopped: '{name} has stopped.',
      alreadyRunning: '{name} is already running. Close it before starting another game.',
      upgradeStarted: 'The full version is being downloaded.',
      stubUnnamed: 'Quaxel received a request from an installer.', stubNamed: 'Preparing {name}…',
      pageVersions: 'Page version {current}, newest {available}.',
      pageNewest: 'The newest page version is {available}.', pageCurrent: 'This page is version {current}.',
      pluginError: 'A plug-in reported an error.', purchaseThanks: 'Thank you for your purchase.',
      errorTitle: 'Something went wrong', ok: 'OK', cancel: 'Cancel', save: 'Save',
      quitTitle: 'Quit Quaxel?', quitBusy: 'Downloads and installations in progress will stop.',
      quitIdle: 'Do you want to quit Quaxel?', quit: 'Quit', keepRunning: 'Keep running',
      findingTitle: 'Finding games', finding: 'Looking for games on this computer…',
      foundNone: 'No games were found on this computer.', foundOne: 'Found 1 game.',
      foundMany: 'Found {count} games.',
      updateRequiredTitle: 'Update required',
      updateRequired: 'A newer version of Quaxel is needed to continue.',
      installUpdate: 'Install update', later: 'Later',
      laterTrial: 'Quaxel was not updated, so {name} was not downloaded. Install the update to try it.',
      laterUpdates: 'Quaxel was not updated, so the game updates were not installed. Install the update to get them.',
      laterOther: 'Quaxel was not updated. Install the update from Options, About.',
      closingTitle: 'Closing', closing: 'Quaxel is closing…',
      startTitle: 'Quaxel', start: 'Loading your games…',
      wizardTitle: 'Welcome to Quaxel', wizardIntro: 'Set up Quaxel in a few steps.', email: 'E-mail',
      sendDeals: 'Send me deals', installIn: 'Install games in', finish: 'Finish',
      leaveSetupTitle: 'Leave setup?', leaveSetup: 'Quaxel will close if you leave setup now.',
      backToSetup: 'Back to setup',
      uninstallingTitle: 'Uninstalling', uninstalling: 'Uninstalling the game…',
      purchaseTitle: 'Purchase', purchasing: 'Completing your purchase…',
      password: 'Password', signingIn: 'Signing in…',
      buyTitle: 'Buy {name}', buyWhat: 'Buy the full version of {name}.', price: 'Price: {price}',
      priceUnknown: 'Price: not known. The store has not sent a price for this game yet.',
      buyNow: 'Buy now', contactingStore: 'Contacting the store…',
      bought: 'Thank you. {name} is yours; Quaxel is adding the full version to your library.',
      uninstallTitle: 'Uninstall {name}?', uninstallWhat: 'The game is removed from this computer.',
      removeTitle: 'Remove {name}?', removeWhat: 'The downloaded files of this game are deleted.',
      cancelTitle: 'Cancel the download of {name}?', cancelWhat: 'What has been downloaded so far is deleted.',
      uninstall: 'Uninstall', remove: 'Remove', cancelDownload: 'Cancel download', keep: 'Keep',
      optionsTitle: 'Options', tabGeneral: 'General', tabDownloads: 'Downloads', tabAdvanced: 'Advanced',
      tabExtras: 'Extras', tabAbout: 'About', optionSound: 'Play sounds',
      optionQuickExit: 'Close Quaxel when a game starts', optionVideos: 'Show game videos',
      optionAutoUpdates: 'Update games automatically', optionUsage: 'Send usage information',
      browse: 'Browse…', version: 'Version {version}', versionUnknown: 'Version not known',
      qxUpdateYes: 'A newer version of Quaxel is available.', qxUpdateNo: 'Quaxel is up to date.',
      qxUpdateApplied: 'Quaxel has been updated.', qxUpdateDownloading: 'Downloading the update…',
      qxUpdateInstalling: 'Installing the update…', checkQxUpdates: 'Check for updates',
      cancelQxUpdate: 'Cancel update', checkPage: 'Check for a newer page',
      updateOf: 'Install the update of {name}', loseSaves: 'Saved games will be lost.', ignore: 'Ignore',
      oneUpdate: '1 update is available.', manyUpdates: '{count} updates are available.',
      noUpdates: 'Your games are up to date.',
      tryIt: 'Try it', notInterested: 'Not interested', tryFree: 'Try free',
      downloadFull: 'Download full version', details: 'Details', priceAmount: '{price} {currency}',
      notSuggested: '{name} will not be suggested again.',
      openingSite: 'Opening the store\'s website in your browser…',
      siteUnknown: 'The store\'s website is not known yet. Quaxel learns it from the store; try again once it is reached.',
      theDrive: 'the drive', someGame: 'the game',
      codeUnknown: 'Something went wrong (error {code}). Please try again.',
      // The developer's panel.
      toolbar: 'Toolbar', installToolbar: 'Install the toolbar', removeToolbar: 'Remove the toolbar',
      plugins: 'Plug-ins', surveyPlugins: 'Look for plug-ins', addOns: 'Add-ons', address: 'Address',
      kind: 'Kind', addOn: 'Add-on', plugIn: 'Plug-in', folder: 'Folder', file: 'File', key: 'Key',
      installAddOn: 'Install add-on', startAddOn: 'Start add-on', storedValues: 'Stored values',
      store: 'Store', keptAcrossVersions: 'Kept across versions', thisVersion: 'This version',
      table: 'Table', value: 'Value', read: 'Read', delete: 'Delete', setting: 'Setting',
      showSetting: 'Show setting', messages: 'Messages', logLine: 'Log line', writeLog: 'Write to the log',
      restartSession: 'Restart the session', load: 'Load', unload: 'Unload', run: 'Run',
      commandFor: 'Command for {name}'
    },
    globalErrors: {
      1: 'Quaxel could not find the store addresses it needs. Please reinstall Quaxel.',
      2: 'Something went wrong. Please try again.',
      200: 'Your purchase could not be completed. Please try again later.',
      206: 'Your purchase did not contain any games Quaxel could deliver. Please contact support.',
      299: 'Quaxel cannot reach the store. Check that this computer is online, then try again.',
      334: 'The game could not be uninstalled. Close any program that uses it, then try again.',
      599: 'The store sent an answer Quaxel could not read. Please try again later.',
      700: 'Quaxel could not read its saved data. Restart Quaxel; if this happens again, reinstall it.',
      703: 'Quaxel could not save its data. Make sure your home folder has free space.',
      720: 'Quaxel could not talk to one of its helpers. Restart Quaxel and try again.',
      725: 'Quaxel could not tell the state of a game. Restart Quaxel and try again.',
      809: 'A game is already running. Close it before starting another.',
      813: 'A strategy guide is already running. Close it before starting another.',
      814: 'The game could not be started. Try again; if it still does not start, reinstall it.',
      903: 'Quaxel cannot continue and will close now.',
      905: 'Quaxel needs to close now.',
      908: 'Your account may not install games on this computer. Ask an administrator for help.',
      912: 'Games cannot be installed in the folder {0}. Choose another folder in Options.'
    },
    gameErrors: {
      322: 'This game is on a drive that is not connected ({0}). Connect the drive and try again.',
      345: 'You do not have permission to uninstall this game. Ask an administrator of this computer for help.',
      346: 'The game is running. Close it, then uninstall it.',
      760: 'The game is not available from the store right now. Try again later.',
      762: 'The download stopped because the store did not send the game. Try again in a few minutes.',
      764: 'The game could not be installed. Try again; if it fails again, remove it and download it anew.',
      766: 'The game\'s installer could not be verified, so it was not run. Remove the game and download it again.',
      767: 'The store could not prepare this download. Try again later.',
      768: 'The download could not be saved in {0}. Make sure the drive has enough free space, then try again.',
      769: 'There is not enough free space in {0}, or it cannot be written to. Free some space or choose another folder in Options.',
      770: 'The download could not start: the store gave no usable address. Try again later.',
      771: 'The downloaded files were damaged. Please try again.',
      772: 'The store could not find this game. Try again later.',
      773: 'The game is running. Close it and try again.',
      774: 'The game is being installed. Please wait until it has finished.',
      776: 'The tool could not be installed. Try again later.',
      777: 'The drive {0} is not connected. Connect it and try again.',
      900: 'The game is not installed. Install it before playing.',
      901: 'The game is on a drive that is not connected. Connect the drive and try again.',
      909: 'The game could not be uninstalled and was removed from your library.',
      910: 'The game is running, so its update was not installed. Close the game and install the update again.'
    },
    loginErrors: {
      203: 'Your e-mail address or password was not accepted. Check them and sign in again.',
      250: 'Your session has expired. Please sign in again.',
      251: 'Your e-mail address or password is not correct.'
    },
    updateErrors: {
      1: 'The update service could not be found. Please reinstall Quaxel.',
      2: 'The update check failed. Please try again later.',
      299: 'Quaxel cannot reach the update service. Check that this computer is online.',
      762: 'The update could not be downloaded. Please try again later.',
      768: 'The update could not be saved. Make sure your home folder has free space.',
      911: 'The update was not installed. Please try again.'
    },
    replies: {
      0: 'Done.',
      1500: 'The request failed.',
      1501: 'The request was refused.',
      1502: 'The request was incomplete.',
      1503: 'The request is not supported.',
      1504: 'Plug-ins are not available.',
      1505: 'The plug-in was not found.',
      1506: 'The plug-in could not be loaded.',
      1507: 'The plug-in is not loaded.',
      1508: 'The plug-in cannot use a window.',
      1509: 'The plug-in did not answer.',
      1510: 'The value was not found.',
      1511: 'The page update check failed.',
      1512: 'The download could not start.',
      1513: 'The program could not be started.',
      1514: 'The download was cancelled.',
      1515: 'The package could not be unpacked.',
      1516: 'The program was not found.',
      1517: 'The stored value could not be read or written.'
    },
    // A state the page has no name for is shown as not ready.
    states: {
      [S.NEW]: 'Not downloaded', [S.DOWNLOADING]: 'Downloading', [S.DOWNLOADED]: 'Ready to install',
      [S.INSTALLING]: 'Installing', [S.INSTALLED]: 'Installed', [S.INSTALL_QUEUED]: 'Waiting to install',
      [S.DOWNLOAD_FAILED]: 'Download failed', [S.INSTALL_FAILED]: 'Installation failed', [S.PAUSED]: 'Paused',
      [S.DOWNLOAD_STOPPED]: 'Download stopped', [S.DOWNLOAD_TIMED_OUT]: 'Download timed out',
      [S.DOWNLOAD_QUEUED]: 'Waiting to download', [S.REMOVED]: 'Removed', [S.MANIFEST_PENDING]: 'Preparing download',
      [S.UNAVAILABLE]: 'Drive not connected', [S.TRANSIENT]: 'Preparing',
      other: 'Not ready yet'
    },
    actions: {
      download: 'Download', remove: 'Remove', pause: 'Pause', cancel: 'Cancel', install: 'Install',
      play: 'Play', uninstall: 'Uninstall', retry: 'Retry', resume: 'Resume'
    }
  };
  var kGlobalErrors = kTexts.globalErrors;
  var kGameErrors = kTexts.gameErrors;
  var kLoginErrors = kTexts.loginErrors;
  var kUpdateErrors = kTexts.updateErrors;
  var kReplyTexts = kTexts.replies;
  var A = kTexts.actions;
  // The actions of each state: [label, action], in the order shown.
  var kStateActions = {
    [S.NEW]: [[A.download, 'downloadGame'], [A.remove, 'uninstallGame']],
    [S.DOWNLOADING]: [[A.pause, 'pauseGameDownload'], [A.cancel, 'uninstallGame']],
    [S.DOWNLOADED]: [[A.install, 'installGame'], [A.remove, 'uninstallGame']],
    [S.INSTALLING]: [],
    [S.INSTALLED]: [[A.play, 'playGame'], [A.uninstall, 'uninstallGame']],
    [S.INSTALL_QUEUED]: [[A.cancel, 'uninstallGame']],
    [S.DOWNLOAD_FAILED]: [[A.retry, 'downloadGame'], [A.remove, 'uninstallGame']],
    [S.INSTALL_FAILED]: [[A.retry, 'installGame'], [A.remove, 'uninstallGame']],
    [S.PAUSED]: [[A.resume, 'downloadGame'], [A.remove, 'uninstallGame']],
    [S.DOWNLOAD_STOPPED]: [[A.resume, 'downloadGame'], [A.remove, 'uninstallGame']],
    [S.DOWNLOAD_TIMED_OUT]: [[A.retry, 'downloadGame'], [A.remove, 'uninstallGame']],
    [S.DOWNLOAD_QUEUED]: [[A.pause, 'pauseGameDownload'], [A.remove, 'uninstallGame']],
    [S.REMOVED]: [[A.download, 'downloadGame']],
    [S.MANIFEST_PENDING]: [],
    [S.UNAVAILABLE]: [[A.uninstall, 'uninstallGame']],
    [S.TRANSIENT]: []
  };
  // The tests read the table to check every text in it.
  window.qxTexts = kTexts;

  // The text of a key with its placeholders filled; a value that is missing
  // or empty leaves no gap behind ("" stays "").
  function say(key, values) {
    var template = kTexts.ui[key];
    return template.replace(/\{(\w+)\}/g, function (whole, name) {
      return values && has(values, name) ? String(values[name]) : '';
    });
  }
  function fill(template, replace) {
    var value = list(replace).length > 0 ? text(replace[0]) : '';
    return template.replace('{0}', value === '' ? say('theDrive') : value);
  }
  function codeText(table, code, replace) {
    if (has(table, code)) return fill(table[code], replace);
    return say('codeUnknown', {code: code});
  }
  function stateText(state) {
    return has(kTexts.states, state) ? kTexts.states[state] : kTexts.states.other;
  }

  function formatBytes(bytes) {
    var units = ['bytes', 'KB', 'MB', 'GB', 'TB'];
    var value = Math.max(0, bytes);
    var unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit++;
    }
    return (unit === 0 ? String(Math.round(value)) : value.toFixed(1)) + ' ' + units[unit];
  }
  function formatDuration(seconds) {
    var s = Math.max(0, Math.ceil(seconds));
    if (s < 60) return s + ' s';
    var m = Math.floor(s / 60);
    if (m < 60) return m + ' min ' + (s % 60) + ' s';
    return Math.floor(m / 60) + ' h ' + (m % 60) + ' min';
  }

  // ----------------------------------------------------------------- state

  var state = {
    games: new Map(),        // wrappingID -> row
    names: new Map(),        // wrappingID -> decoded name
    cards: new Map(),        // wrappingID -> its card in the grid
    order: [],               // wrappingIDs in the order received
    rates: new Map(),        // wrappingID -> progress samples
    installPercent: new Map(),
    selected: '',
    recent: '',
    listView: false,
    drawPending: false,
    globalError: 0,
    urls: {},
    ecommerce: {},
    options: {},
    user: {},
    updates: new Map(),
    upsells: [],
    ads: [],
    adIndex: -1,
    prices: [],
    deals: [],
    plugins: {},
    pending: new Map(),      // callback_id -> {timer, onreply}
    nextCallback: 1,
    loginCallback: null,     // command to send again after a login
    overlay: null,           // {id, returnFocus, closable}
    messages: [],
    running: new Set(),      // wrappingIDs of the games that said they run
    grew: new Map(),         // wrappingID -> {time, bytes} of its last change of bytes
    notes: new Map(),        // wrappingID -> a line about that game alone
    owned: new Set(),        // wrappingIDs the player has bought, as far as the page knows
    dismissed: new Set(),    // suggestions the player is not interested in
    loaded: false,
    wizardEmail: '',         // the e-mail given in the first-run wizard           // the game list of the start-up has come
    laterText: '',           // what "Later" leaves undone when an update is required
    upgradeFor: '',          // the game whose full version was asked for last
    sortedIds: []            // wrappingIDs in the order shown
  };
  var kReplyTimeoutMs = 30000;
  var kRateWindowMs = 5000;

  // ---------------------------------------------------------------- native

  function send(action, params) {
    var message = JSON.stringify({action: action, params: isObject(params) ? params : {}});
    if (window.external && typeof window.external.javascriptToNative === 'function') {
      window.external.javascriptToNative(message);
    }
  }

  // A request whose answer comes back with its callback id. A missing answer
  // is shown after the deadline; a late or unknown answer is ignored.
  function request(action, params, onreply, statusId) {
    var id = 'qx' + state.nextCallback++;
    params.callback_id = id;
    var timer = clock.setTimeout(function () {
      state.pending.delete(id);
      if (statusId) setText(statusId, say('noAnswer'));
    }, kReplyTimeoutMs);
    state.pending.set(id, {timer: timer, onreply: onreply});
    if (statusId) setText(statusId, say('waitingForAnswer'));
    send(action, params);
    return id;
  }
  // Hands a reply to the request that waits for it; false when none waits.
  function settle(params) {
    var id = text(params.callback_id);
    if (id === '' || !state.pending.has(id)) return false;
    var entry = state.pending.get(id);
    state.pending.delete(id);
    clock.clearTimeout(entry.timer);
    entry.onreply(params);
    return true;
  }

  // ---------------------------------------------------------------- banner

  function notify(message) {
    setText('banner-text', message);
    show('banner', true);
  }
  function logMessage(action, params) {
    state.messages.push({action: action, params: params});
    if (state.messages.length > 50) state.messages.shift();
    var log = byId('message-log');
    if (!log) return;
    var body;
    try {
      body = JSON.stringify(params);
    } catch (e) {
      body = '';
    }
    log.appendChild(el('li', null, action + ': ' + body));
    while (log.childNodes.length > 50) log.removeChild(log.firstChild);
  }

  // --------------------------------------------------------------- library

  function gameName(row) {
    var id = row.wrappingID;
    var cached = state.names.get(id);
    if (cached !== undefined && cached.source === row.name) return cached.name;
    var name = decodeName(row.name);
    if (name === '') name = id;
    state.names.set(id, {source: row.name, name: name});
    return name;
  }
  function gameState(row) {
    return isObject(row.gameState) ? row.gameState : {};
  }

  // A game that told the page it runs is playing until it says it stopped.
  function isRunning(id) {
    return state.running.has(id);
  }

  function rowStatusText(row) {
    var gs = gameState(row);
    var st = integer(gs.state, 0);
    var id = row.wrappingID;
    if (st === S.INSTALLING && state.installPercent.has(id)) {
      return say('installingPercent', {percent: state.installPercent.get(id)});
    }
    if (st === S.INSTALLED && isRunning(id)) return say('playing');
    return stateText(st);
  }

  // A download that has had no bytes for this long says that it waits for
  // the store; its speed and time left come back with the bytes.
  var kStallMs = 10000;

  function progressTexts(row) {
    var id = row.wrappingID;
    var size = integer(row.downloadSize, 0);
    var done = integer(row.downloadProgress, 0);
    var result = {percent: size > 0 ? Math.min(100, Math.floor(done * 100 / size)) : 0,
      amount: size > 0 ? say('amount', {done: formatBytes(done), size: formatBytes(size)}) : '', speed: '', left: '',
      stalled: false};
    var grew = state.grew.get(id);
    if (integer(gameState(row).state, 0) === S.DOWNLOADING && grew !== undefined && clock.now() - grew.time >= kStallMs) {
      result.speed = say('stalled');
      result.stalled = true;
      return result;
    }
    var samples = state.rates.get(id);
    if (samples && samples.length >= 2) {
      var first = samples[0];
      var last = samples[samples.length - 1];
      var ms = last.time - first.time;
      var bytes = last.bytes - first.bytes;
      if (ms > 0 && bytes > 0) {
        var perSecond = bytes * 1000 / ms;
        result.speed = say('speed', {rate: formatBytes(perSecond)});
        result.left = say('timeLeft', {time: formatDuration((size - done) / perSecond)});
      }
    }
    return result;
  }

  // Puts a game's download figures on its card, the card built when needed.
  function showProgress(id, row) {
    var card = findCard(id);
    if (!card) return;
    var parts = progressParts(card);
    if (!parts) {
      redrawRow(id);
      return;
    }
    var t = progressTexts(row);
    if (parts.bar.value !== t.percent) parts.bar.value = t.percent;
    setIfChanged(parts.amount, t.amount);
    if (parts.speed) {
      setIfChanged(parts.speed, t.speed);
      if (parts.speed.classList.contains('stalled') !== t.stalled) parts.speed.classList.toggle('stalled', t.stalled);
    }
    if (parts.left) setIfChanged(parts.left, t.left);
  }

  // Shows a stall even when no progress message comes: one timer for the
  // whole library looks at the figures of the downloads now and then, while
  // any download runs. (A timer per message would cost more than the message.)
  var kStallCheckMs = 1000;
  var stallTimer = null;

  function watchForStalls() {
    if (stallTimer !== null) return;
    stallTimer = clock.setTimeout(function () {
      stallTimer = null;
      var downloading = false;
      state.games.forEach(function (row, id) {
        if (integer(gameState(row).state, 0) !== S.DOWNLOADING) return;
        downloading = true;
        if (findCard(id)) showProgress(id, row);
      });
      if (downloading) watchForStalls();
    }, kStallCheckMs);
  }

  // Only the rows of cards near the view are in the document; a spacer above
  // and one below stand for the others, at an estimated height per row. A
  // library of a thousand games would otherwise hold a thousand cards with
  // their covers and buttons that nobody sees. A card is built from the
  // game's row as it is when it comes near, so no change is lost meanwhile.
  var kBufferScreens = 1;        // rows kept above and below the view, in screens
  var kCardMinWidth = 210;       // as the grid's columns in the style sheet
  // As the style sheet: the gaps between rows, and a card's least height.
  var kGridGap = 16;
  var kListGap = 8;
  var kRowEstimate = {grid: 250 + kGridGap, list: 94 + kListGap};
  var shownRange = {first: 0, last: -1, columns: 0};
  var windowPending = false;

  function gridColumns() {
    if (state.listView) return 1;
    var width = byId('grid').clientWidth;
    return Math.max(1, Math.floor((width + kGridGap) / (kCardMinWidth + kGridGap)));
  }
  function rowEstimate() {
    return state.listView ? kRowEstimate.list : kRowEstimate.grid;
  }

  // The rows of cards that are near the view (those around `index` when one
  // must be shown, as for a card the keyboard moves to).
  function nearRows(count, columns, index) {
    var rows = Math.ceil(count / columns);
    var estimate = rowEstimate();
    var view = window.innerHeight;
    var top = byId('grid').getBoundingClientRect().top;
    var first = Math.floor((-top - kBufferScreens * view) / estimate);
    var last = Math.ceil((view - top + kBufferScreens * view) / estimate);
    if (index !== undefined) {
      var row = Math.floor(index / columns);
      var span = Math.ceil((1 + 2 * kBufferScreens) * view / estimate);
      if (row < first || row > last) {
        first = row - Math.floor(span / 2);
        last = row + Math.ceil(span / 2);
      }
    }
    return {first: Math.max(0, first), last: Math.min(rows - 1, last), columns: columns};
  }

  function spacer(rows) {
    // The grid's gap follows a spacer as it follows a row of cards; a spacer
    // for no rows takes no place at all.
    var node = el('div', {'class': 'spacer', 'aria-hidden': 'true', hidden: rows === 0});
    var gap = state.listView ? kListGap : kGridGap;
    node.style.height = Math.max(0, rows * rowEstimate() - gap) + 'px';
    return node;
  }

  // Puts the cards near the view into the grid, keeping those already there
  // (and the focus within them).
  function showNearCards(force, index) {
    windowPending = false;
    var ids = state.sortedIds;
    var range = ids.length === 0 ? {first: 0, last: -1, columns: 1} : nearRows(ids.length, gridColumns(), index);
    if (!force && range.first === shownRange.first && range.last === shownRange.last &&
        range.columns === shownRange.columns) return;
    shownRange = range;
    var focused = document.activeElement;
    var focusedCard = focused && focused.closest ? focused.closest('.game') : null;
    var previous = state.cards;
    state.cards = new Map();
    var nodes = [spacer(range.first)];
    var end = Math.min(ids.length, (range.last + 1) * range.columns);
    for (var i = range.first * range.columns; i < end; i++) {
      var id = ids[i];
      var card = previous.get(id);
      if (!card) {
        card = renderRow(state.games.get(id));
        fillCard(card);
      }
      state.cards.set(id, card);
      nodes.push(card);
    }
    var rows = Math.ceil(ids.length / range.columns);
    nodes.push(spacer(Math.max(0, rows - 1 - range.last)));
    var grid = byId('grid');
    grid.replaceChildren.apply(grid, nodes);
    if (focusedCard && focusedCard.isConnected && document.activeElement !== focused) focused.focus();
    updateRoving(focusedCard ? focusedCard.dataset.wrappingId : '');
  }

  // Scrolling and resizing move the window of cards, once per frame.
  function onViewMoved() {
    if (windowPending) return;
    windowPending = true;
    window.requestAnimationFrame(function () { showNearCards(false); });
  }

  function renderRow(row) {
    var id = row.wrappingID;
    var st = integer(gameState(row).state, 0);
    var card = el('div', {'class': 'game', role: 'row', tabindex: '-1', 'data-state': String(st)});
    card.dataset.wrappingId = id;
    if (id === state.selected) card.classList.add('selected');
    card.addEventListener('click', function () { select(id); });
    return card;
  }

  function fillCard(card) {
    var id = card.dataset.wrappingId;
    var row = state.games.get(id);
    if (!row) return;
    var gs = gameState(row);
    var st = integer(gs.state, 0);
    var cover = imageUrl(row.thumbnail) || imageUrl(row.icon) || 'images/cover.svg';
    // The card itself is built only near the view, so its cover is fetched
    // at once: an image left to load lazily may never start in a view that
    // was hidden while the page was built.
    card.appendChild(el('img', {'class': 'cover', alt: '', decoding: 'async', src: cover}));
    var info = el('div', {'class': 'info', role: 'gridcell'});
    info.appendChild(el('div', {'class': 'name', text: gameName(row)}));
    if (id === state.recent) info.appendChild(el('span', {'class': 'badge', text: say('recentlyPlayed')}));
    info.appendChild(el('div', {'class': 'state', text: rowStatusText(row)}));
    if (st === S.DOWNLOADING || st === S.PAUSED || st === S.DOWNLOAD_STOPPED || st === S.DOWNLOAD_QUEUED) {
      var p = progressTexts(row);
      // The figures that every progress message changes sit in a box of
      // their own, out of the card's flow (see the style sheet).
      var figures = el('div', {'class': st === S.DOWNLOADING ? 'figures running' : 'figures'});
      var shown = el('div', {'class': 'figures-in'});
      shown.appendChild(el('progress', {'class': 'bar', max: '100', value: String(p.percent)}));
      shown.appendChild(el('div', {'class': 'amount', text: p.amount}));
      if (st === S.DOWNLOADING) {
        shown.appendChild(el('div', {'class': p.stalled ? 'speed stalled' : 'speed', text: p.speed}));
        shown.appendChild(el('div', {'class': 'left', text: p.left}));
      }
      figures.appendChild(shown);
      info.appendChild(figures);
    } else if (st === S.INSTALLING && state.installPercent.has(id)) {
      info.appendChild(el('progress', {'class': 'bar', max: '100', value: String(state.installPercent.get(id))}));
    }
    var code = integer(gs.errorCode, 0);
    if (code !== 0) {
      info.appendChild(el('div', {'class': 'error', role: 'alert', text: codeText(kGameErrors, code, gs.replace)}));
    }
    if (state.notes.has(id)) info.appendChild(el('div', {'class': 'note', text: state.notes.get(id)}));
    card.appendChild(info);
    var actions = el('div', {'class': 'row-actions', role: 'gridcell'});
    var entries = has(kStateActions, st) ? kStateActions[st] : [];
    for (var i = 0; i < entries.length; i++) {
      var playing = entries[i][1] === 'playGame' && isRunning(id);
      var action = gameActionButton(playing ? say('playing') : entries[i][0], entries[i][1], id);
      // While the game runs its Play button says so and cannot start it twice.
      action.disabled = playing;
      actions.appendChild(action);
    }
    card.appendChild(actions);
  }

  // The progress elements of a card, looked up once per card.
  var cardParts = new WeakMap();
  function progressParts(card) {
    if (!cardParts.has(card)) {
      var bar = card.querySelector('progress');
      cardParts.set(card, bar ? {bar: bar, amount: card.querySelector('.amount'), speed: card.querySelector('.speed'),
        left: card.querySelector('.left')} : null);
    }
    return cardParts.get(card);
  }
  function setIfChanged(node, value) {
    if (node.textContent !== value) node.textContent = value;
  }

  function gameActionButton(label, action, id) {
    return button(label, function (event) {
      event.stopPropagation();
      if (action === 'uninstallGame') confirmRemoval(id);
      else gameAction(action, id);
    }, {'class': 'action', 'data-action': action});
  }

  function gameAction(action, id) {
    if (action === 'playGame') send('playGame', {wrappingID: id, bypassScreens: true});
    else send(action, {wrappingID: id});
  }

  function findCard(id) {
    return state.cards.get(id) || null;
  }

  var collator = new Intl.Collator();

  function sortedIds() {
    var ids = state.order.filter(function (id) { return state.games.has(id); });
    var key = byId('sort').value;
    var rows = ids.map(function (id) { return state.games.get(id); });
    var byName = function (a, b) { return collator.compare(gameName(a), gameName(b)); };
    if (key === 'name') rows.sort(byName);
    else if (key === 'recent') rows.sort(function (a, b) { return integer(b.lastActionTime, 0) - integer(a.lastActionTime, 0) || byName(a, b); });
    else if (key === 'installed') rows.sort(function (a, b) { return integer(b.installTime, 0) - integer(a.installTime, 0) || byName(a, b); });
    else if (key === 'state') rows.sort(function (a, b) { return integer(gameState(a).state, 0) - integer(gameState(b).state, 0) || byName(a, b); });
    return rows.map(function (row) { return row.wrappingID; });
  }

  function drawLibrary() {
    state.drawPending = false;
    state.sortedIds = sortedIds();
    // A new order: every card shown is built again from its row.
    state.cards = new Map();
    showNearCards(true);
    showLibraryState();
    drawDetails();
  }

  // Until the start-up has brought the game list the library says that it
  // loads; an empty library says so only once it is known to be empty.
  function showLibraryState() {
    show('library-loading', !state.loaded);
    show('library-empty', state.loaded && state.games.size === 0);
  }

  function redrawRow(id) {
    var old = findCard(id);
    var row = state.games.get(id);
    if (!row) {
      if (old) old.remove();
      state.cards.delete(id);
      return null;
    }
    // A game new to the list takes its place in the order; one whose card is
    // away from the view is built when it comes near.
    if (state.sortedIds.indexOf(id) < 0) {
      drawLibrary();
      return findCard(id);
    }
    if (!old) return null;
    var hadFocus = old.contains(document.activeElement);
    var focusedAction = hadFocus && document.activeElement.dataset ? document.activeElement.dataset.action : '';
    var card = renderRow(row);
    card.tabIndex = old.tabIndex;
    old.replaceWith(card);
    state.cards.set(id, card);
    fillCard(card);
    if (hadFocus) {
      var target = focusedAction ? card.querySelector('[data-action="' + focusedAction + '"]') : null;
      (target || card).focus();
    }
    if (id === state.selected) drawDetails();
    return card;
  }

  // One card of the grid is reachable by Tab; the arrow keys move between cards.
  function updateRoving(preferredId) {
    var chosen = null;
    state.cards.forEach(function (card, id) {
      card.tabIndex = -1;
      if (id === preferredId) chosen = card;
    });
    if (!chosen && state.selected) chosen = findCard(state.selected);
    if (!chosen) chosen = state.cards.size > 0 ? state.cards.values().next().value : null;
    if (chosen) chosen.tabIndex = 0;
  }

  function select(id) {
    state.selected = id;
    state.cards.forEach(function (card, cardId) { card.classList.toggle('selected', cardId === id); });
    drawDetails();
  }

  function drawDetails() {
    var row = state.games.get(state.selected);
    show('details', !!row);
    if (!row) return;
    setText('details-name', gameName(row));
    setText('details-state', rowStatusText(row));
    setText('details-status', state.notes.has(state.selected) ? state.notes.get(state.selected) : '');
    // A bought game is no longer offered for sale.
    var owned = state.owned.has(state.selected);
    show('btn-upgrade', !owned);
    show('btn-buy', !owned);
  }

  // Puts a line on one game's card (and its details), until its next state.
  function noteGame(id, line) {
    if (!state.games.has(id)) return;
    state.notes.set(id, line);
    redrawRow(id);
    drawDetails();
  }

  function mergeRow(params) {
    var id = text(params.wrappingID);
    if (id === '') return;
    var keys = Object.keys(params);
    var partial = keys.every(function (k) { return k === 'wrappingID' || k === 'gameState'; });
    var row = state.games.get(id);
    // A change of state alone names no game: one the library no longer holds
    // (removed a moment before its failure was reported) gets no card back.
    if (!row && partial) return;
    if (!row) {
      row = {wrappingID: id, name: '', gameState: {state: S.NEW, errorCode: 0}};
      state.games.set(id, row);
      state.order.push(id);
    }
    var before = integer(gameState(row).state, 0);
    if (partial) {
      var incoming = isObject(params.gameState) ? params.gameState : {};
      var gs = Object.assign({}, gameState(row));
      if (has(incoming, 'errorCode')) gs.errorCode = integer(incoming.errorCode, 0);
      if (has(incoming, 'state')) gs.state = integer(incoming.state, 0);
      if (has(incoming, 'replace')) gs.replace = list(incoming.replace);
      else delete gs.replace;
      row.gameState = gs;
    } else {
      for (var i = 0; i < keys.length; i++) row[keys[i]] = params[keys[i]];
      if (!isObject(row.gameState)) row.gameState = {state: S.NEW, errorCode: 0};
    }
    var now = integer(gameState(row).state, 0);
    // A line about the game tells of one step: the next step makes it stale.
    if (now !== before) state.notes.delete(id);
    // Only an installed game can be running.
    if (now !== S.INSTALLED) state.running.delete(id);
    noteProgress(id, integer(row.downloadProgress, 0));
    if (now !== S.INSTALLING) state.installPercent.delete(id);
    redrawRow(id);
  }

  function replaceLibrary(params) {
    var rows = list(params.installedGames);
    state.loaded = true;
    state.games.clear();
    state.names.clear();
    state.order = [];
    for (var i = 0; i < rows.length; i++) {
      var row = rows[i];
      if (!isObject(row) || text(row.wrappingID) === '') continue;
      var copy = Object.assign({}, row);
      if (!isObject(copy.gameState)) copy.gameState = {state: S.NEW, errorCode: 0};
      if (!state.games.has(copy.wrappingID)) state.order.push(copy.wrappingID);
      state.games.set(copy.wrappingID, copy);
    }
    if (params.drawView === false) {
      state.drawPending = true;
    } else {
      drawLibrary();
    }
    if (state.overlay && state.overlay.id === 'qx_start') closeOverlay();
  }

  function noteProgress(id, bytes) {
    var samples = state.rates.get(id) || [];
    var now = clock.now();
    if (samples.length > 0 && bytes < samples[samples.length - 1].bytes) samples = [];
    samples.push({time: now, bytes: bytes});
    // The rate is taken over the last few seconds only; after a pause the
    // sample from before it stays, so the rate comes back with the bytes.
    var recent = samples.filter(function (s) { return now - s.time <= kRateWindowMs; });
    if (recent.length < 2 && samples.length >= 2) recent = samples.slice(-2);
    state.rates.set(id, recent);
    var grew = state.grew.get(id);
    if (!grew || grew.bytes !== bytes) state.grew.set(id, {time: now, bytes: bytes});
    var row = state.games.get(id);
    if (row && integer(gameState(row).state, 0) === S.DOWNLOADING) watchForStalls();
  }

  // --------------------------------------------------------------- overlays

  // `focus` is the element that takes the focus (the first one when none).
  function openOverlay(id, title, body, buttons, closable, focus) {
    var returnFocus = state.overlay ? state.overlay.returnFocus : document.activeElement;
    state.overlay = {id: id, returnFocus: returnFocus, closable: closable !== false};
    byId('overlay').dataset.overlayId = id;
    // Some dialogs keep one size whatever they show.
    byId('overlay').classList.toggle('fixed', id === 'options');
    setText('overlay-title', title);
    var holder = byId('overlay-body');
    clear(holder);
    for (var i = 0; i < body.length; i++) holder.appendChild(typeof body[i] === 'string' ? el('p', {text: body[i]}) : body[i]);
    var row = byId('overlay-buttons');
    clear(row);
    for (var j = 0; j < buttons.length; j++) row.appendChild(buttons[j]);
    show('overlay-root', true);
    var focusable = overlayFocusable();
    (focus || (focusable.length > 0 ? focusable[0] : byId('overlay'))).focus();
  }

  function closeOverlay() {
    if (!state.overlay) return;
    var returnFocus = state.overlay.returnFocus;
    state.overlay = null;
    show('overlay-root', false);
    clear(byId('overlay-body'));
    clear(byId('overlay-buttons'));
    if (returnFocus && document.contains(returnFocus) && typeof returnFocus.focus === 'function') {
      returnFocus.focus();
    }
  }

  function overlayFocusable() {
    var nodes = byId('overlay').querySelectorAll('button, input, select, textarea, [tabindex="0"]');
    return Array.prototype.filter.call(nodes, function (n) { return !n.disabled && !n.hidden; });
  }

  function okButton(label, then) {
    return button(label || say('ok'), function () {
      closeOverlay();
      if (then) then();
    });
  }

  function showErrorOverlay(params) {
    var id = text(params.wrappingID);
    if (id !== '') {
      var row = state.games.get(id);
      var gs = row ? gameState(row) : {};
      var code = integer(gs.errorCode, 0);
      var replace = has(params, 'replace') ? params.replace : gs.replace;
      openOverlay('error', row ? gameName(row) : say('errorTitle'),
        [codeText(kGameErrors, code, replace)], [okButton()]);
      return;
    }
    var global = state.globalError;
    openOverlay('error', say('errorTitle'), [globalErrorText(global, params.replace)], [okButton(say('ok'), function () {
      if (global === 903 || global === 905) send('confirmError', {errorCode: global});
    })]);
  }

  function field(label, input) {
    return el('label', {'class': 'field'}, label, input);
  }

  var overlays = {
    finding_games: function () {
      openOverlay('finding_games', say('findingTitle'), [say('finding')], [], false);
    },
    found_games: function (params) {
      var n = integer(params.gameCount, 0);
      openOverlay('found_games', say('findingTitle'),
        [n === 0 ? say('foundNone') : n === 1 ? say('foundOne') : say('foundMany', {count: n})], [okButton()]);
    },
    error: showErrorOverlay,
    buy: function (params) { showBuy(text(params.wrappingID)); },
    qx_update_required: function () {
      // "Later" leaves undone what the player asked for: the banner says what.
      var later = function () { notify(state.laterText || say('laterOther')); };
      openOverlay('qx_update_required', say('updateRequiredTitle'), [say('updateRequired')],
        [button(say('installUpdate'), function () { closeOverlay(); send('installQXUpdate', {}); }, {id: 'update-install'}),
          okButton(say('later'), later)]);
      state.overlay.onEscape = later;
    },
    qx_exit: function () {
      openOverlay('qx_exit', say('closingTitle'), [say('closing')], [], false);
    },
    qx_start: function () {
      openOverlay('qx_start', say('startTitle'), [say('start')], [], false);
    },
    wizard: showWizard,
    wizard_cancel: function () {
      openOverlay('wizard_cancel', say('leaveSetupTitle'), [say('leaveSetup')],
        [button(say('quit'), function () { send('wizardCancel', {}); }), button(say('backToSetup'), showWizard)], false);
    },
    uninstalling: function () {
      openOverlay('uninstalling', say('uninstallingTitle'), [say('uninstalling')], [], false);
    },
    purchasing: function () {
      openOverlay('purchasing', say('purchaseTitle'), [say('purchasing')], [], false);
    },
    options: function (params) { showOptions(text(params.overlayTab)); },
    login: function (params) { showLogin(isObject(params.callback) ? params.callback : null, 0); }
  };

  // ------------------------------------------------------------- login

  function currentSite() {
    var site = text(state.user.siteID);
    if (site !== '' && isObject(state.urls[site])) return site;
    var sites = Object.keys(state.urls);
    return sites.length > 0 ? sites[0] : site;
  }
  function siteUrl(key) {
    var urls = state.urls[currentSite()];
    return isObject(urls) ? safeUrl(urls[key], false) : '';
  }

  function postForm(address, fields) {
    var body = new URLSearchParams();
    Object.keys(fields).forEach(function (k) { body.append(k, fields[k]); });
    return fetch(address, {method: 'POST', body: body, credentials: 'omit', cache: 'no-store'})
      .then(function (response) { return response.json(); })
      .then(function (reply) {
        if (!isObject(reply)) throw new Error('not an object');
        return reply;
      });
  }

  var kTokenKeys = ['email', 'access_token', 'access_token_expires_at', 'refresh_token',
    'refresh_token_expires_at'];
  function tokensOf(reply) {
    var out = {};
    for (var i = 0; i < kTokenKeys.length; i++) {
      var value = reply[kTokenKeys[i]];
      if (typeof value === 'number') value = String(value);
      if (typeof value !== 'string') return null;
      out[kTokenKeys[i]] = value;
    }
    return out.email !== '' && out.access_token !== '' ? out : null;
  }

  function showLogin(callback, errorCode) {
    if (callback) state.loginCallback = callback;
    // The e-mail given in the first-run wizard stands in until the account has one.
    var known = text(state.user.email) || state.wizardEmail;
    var email = el('input', {type: 'email', id: 'login-email', autocomplete: 'username', value: known});
    var password = el('input', {type: 'password', id: 'login-password', autocomplete: 'current-password'});
    var status = el('p', {id: 'login-status', 'class': 'status', role: 'alert',
      text: errorCode ? codeText(kLoginErrors, errorCode) : ''});
    var submit = button(say('signIn'), function () { submitLogin(email.value, password.value, status); }, {id: 'login-submit'});
    openOverlay('login', say('signIn'), [field(say('email'), email), field(say('password'), password), status], [
      submit, button(say('cancel'), function () { state.loginCallback = null; closeOverlay(); })], true,
      known === '' ? email : password);
    state.overlay.submit = submit;
  }

  function submitLogin(email, password, status) {
    var address = siteUrl('susi');
    if (address === '') {
      status.textContent = codeText(kGlobalErrors, 1);
      return;
    }
    status.textContent = say('signingIn');
    postForm(address, {email: email, password: password}).then(function (reply) {
      if (has(reply, 'error')) {
        status.textContent = codeText(kLoginErrors, integer(reply.error, 251));
        return;
      }
      var tokens = tokensOf(reply);
      if (!tokens) {
        status.textContent = codeText(kGlobalErrors, 599);
        return;
      }
      loginComplete(tokens);
      claimPurchases(reply);
    }).catch(function () {
      status.textContent = codeText(kGlobalErrors, 299);
    });
  }

  // The page keeps the tokens it was given: the store's purchase form needs
  // them, and the native side answers a sign-in with the e-mail only.
  function keepTokens(tokens) {
    kTokenKeys.forEach(function (k) { state.user[k] = tokens[k]; });
  }

  // The store names the account's purchases with a sign-in. Each one holding
  // a game that this library lacks is handed on, so that the account's games
  // come to this computer; one whose games are here, or being downloaded or
  // installed, is left alone.
  var kBusyStates = [S.DOWNLOADING, S.INSTALLING, S.INSTALL_QUEUED, S.PAUSED, S.DOWNLOAD_QUEUED, S.MANIFEST_PENDING];
  function claimPurchases(reply) {
    var site = currentSite();
    list(reply.purchases).forEach(function (purchase) {
      if (!isObject(purchase)) return;
      var id = typeof purchase.purchaseID === 'number' ? String(purchase.purchaseID) : text(purchase.purchaseID);
      var games = list(purchase.games).filter(function (g) { return typeof g === 'string' && g !== ''; });
      if (id === '' || games.length === 0) return;
      var missing = games.filter(function (g) { return !state.games.has(g); });
      var busy = games.some(function (g) {
        return state.games.has(g) && kBusyStates.indexOf(integer(gameState(state.games.get(g)).state, 0)) >= 0;
      });
      markOwned(games);
      if (missing.length === 0 || busy) return;
      send('purchase', {purchaseID: id, siteID: site, langID: langIdFor(null)});
    });
  }

  // Reports the sign-in, then sends the command that needed it once.
  function loginComplete(tokens) {
    keepTokens(tokens);
    send('loginComplete', tokens);
    closeOverlay();
    var command = state.loginCallback;
    state.loginCallback = null;
    if (command && typeof command.action === 'string' && command.action !== '') {
      send(command.action, isObject(command.params) ? command.params : {});
    }
  }

  function renewLogin() {
    var address = siteUrl('susi');
    if (address === '') return;
    postForm(address, {refresh_token: text(state.user.refresh_token)}).then(function (reply) {
      var tokens = tokensOf(reply);
      if (tokens) {
        keepTokens(tokens);
        send('updateUserData', tokens);
      }
      else notify(codeText(kLoginErrors, 250));
    }).catch(function () { notify(codeText(kGlobalErrors, 299)); });
  }

  // ------------------------------------------------------------- purchase

  function langIdFor(row) {
    var lang = row ? text(row.langID) : '';
    if (lang !== '') return lang;
    var ids = state.ecommerce[currentSite()];
    lang = isObject(ids) ? text(ids.languageId) : '';
    return lang === '' ? '1' : lang;
  }

  // `name` names a game that is not in the library yet (a deal).
  function showBuy(id, name) {
    var row = state.games.get(id);
    var title = row ? gameName(row) : name || id;
    var status = el('p', {id: 'buy-status', 'class': 'status', role: 'alert'});
    var price = priceOf(id);
    var cancel = okButton(say('cancel'));
    cancel.id = 'buy-cancel';
    // Nothing is bought by a stray Enter: the focus starts on Cancel.
    openOverlay('buy', say('buyTitle', {name: title}), [say('buyWhat', {name: title}),
      el('p', {id: 'buy-price', 'class': 'price', text: price === '' ? say('priceUnknown') : say('price', {price: price})}),
      status], [button(say('buyNow'), function () { buy(id, title, status); }, {id: 'buy-submit'}), cancel], true, cancel);
  }

  // The price of a game from the store's price list (or its deals); "" when
  // the store has not named one.
  function priceOf(id) {
    var entries = state.prices.concat(state.deals);
    for (var i = 0; i < entries.length; i++) {
      var p = entries[i];
      if (text(p.wrappingID) !== id) continue;
      var amount = typeof p.price === 'number' ? String(p.price) : text(p.price);
      if (amount !== '') return say('priceAmount', {price: amount, currency: text(p.currency)}).trim();
    }
    return '';
  }

  function buy(id, name, status) {
    var address = siteUrl('store');
    if (address === '') {
      status.textContent = codeText(kGlobalErrors, 1);
      return;
    }
    status.textContent = say('contactingStore');
    var site = currentSite();
    postForm(address, {wrappingID: id, email: text(state.user.email), access_token: text(state.user.access_token)})
      .then(function (reply) {
        var purchaseID = typeof reply.purchaseID === 'number' ? String(reply.purchaseID) : text(reply.purchaseID);
        if (purchaseID === '') {
          status.textContent = codeText(kGlobalErrors, 200);
          return;
        }
        closeOverlay();
        send('purchase', {purchaseID: purchaseID, siteID: site, langID: langIdFor(state.games.get(id))});
        markOwned([id]);
        notify(say('bought', {name: name}));
      }).catch(function () { status.textContent = codeText(kGlobalErrors, 299); });
  }

  // The page learns what the player owns from purchases: a bought game is
  // then offered neither for trial nor for sale.
  function markOwned(ids) {
    ids.forEach(function (id) { state.owned.add(id); });
    drawDetails();
    drawUpsells();
    drawDeals();
  }

  // ------------------------------------------------------------ uninstall

  // Removing a game asks first, naming it; Esc or Keep leaves it alone.
  function confirmRemoval(id) {
    var row = state.games.get(id);
    if (!row) return;
    var st = integer(gameState(row).state, 0);
    var kind = st === S.INSTALLED || st === S.UNAVAILABLE ? ['uninstallTitle', 'uninstallWhat', 'uninstall'] :
      st === S.DOWNLOADING || st === S.INSTALL_QUEUED || st === S.DOWNLOAD_QUEUED ? ['cancelTitle', 'cancelWhat', 'cancelDownload'] :
        ['removeTitle', 'removeWhat', 'remove'];
    var keep = okButton(say('keep'));
    keep.id = 'uninstall-keep';
    openOverlay('uninstall', say(kind[0], {name: gameName(row)}), [say(kind[1])], [
      button(say(kind[2]), function () {
        closeOverlay();
        gameAction('uninstallGame', id);
      }, {id: 'uninstall-confirm', 'class': 'danger'}), keep], true, keep);
  }

  // --------------------------------------------------------------- wizard

  function pathHistory() {
    return list(state.options.gameInstallPathHistory).filter(function (p) { return typeof p === 'string'; });
  }

  function showWizard() {
    var email = el('input', {type: 'email', id: 'wizard-email', value: text(state.user.email) || state.wizardEmail});
    var deals = el('input', {type: 'checkbox', id: 'wizard-deals'});
    var folder = el('input', {type: 'text', id: 'wizard-folder', value: pathHistory()[0] || ''});
    var finish = button(say('finish'), function () {
      closeOverlay();
      state.wizardEmail = email.value;
      var history = [folder.value].concat(pathHistory().filter(function (p) { return p !== folder.value; }));
      send('wizardFinish', {email: email.value, getDeals: deals.checked, gameInstallPathHistory: history});
    }, {id: 'wizard-finish'});
    openOverlay('wizard', say('wizardTitle'), [say('wizardIntro'),
      field(say('email'), email), field(say('sendDeals'), deals), field(say('installIn'), folder)], [
      finish, button(say('cancel'), function () { overlays.wizard_cancel({}); }, {id: 'wizard-cancel'})], false);
    state.overlay.submit = finish;
  }

  // -------------------------------------------------------------- options

  var kOptionTabs = [['gen', 'tabGeneral'], ['dl', 'tabDownloads'], ['adv', 'tabAdvanced'], ['ext', 'tabExtras'],
    ['about', 'tabAbout']];
  var kBooleanOptions = [['soundEnabled', 'optionSound', 'gen'], ['quickExit', 'optionQuickExit', 'gen'],
    ['showGameVideos', 'optionVideos', 'gen'], ['autoGameUpdates', 'optionAutoUpdates', 'dl'],
    ['eventLoggingActive', 'optionUsage', 'adv']];

  // Extras is a developer's panel: it is there only when the program was
  // started with its developer switch, which sets window.qxDeveloper.
  function optionTabs() {
    var developer = window.qxDeveloper === true;
    return kOptionTabs.filter(function (t) { return t[0] !== 'ext' || developer; });
  }

  // The tabs of the options: one is reachable by Tab, the arrow keys, Home
  // and End move between them and show the one they reach.
  function optionTabStrip(names, chosen, paneOf) {
    var tabs = el('div', {'class': 'option-tabs', role: 'tablist', 'aria-label': say('optionsTitle')});
    var pick = function (tab) {
      Object.keys(paneOf).forEach(function (k) { paneOf[k].hidden = k !== tab.dataset.tab; });
      Array.prototype.forEach.call(tabs.children, function (b) {
        b.setAttribute('aria-selected', String(b === tab));
        b.tabIndex = b === tab ? 0 : -1;
      });
    };
    names.forEach(function (t) {
      var tab = button(say(t[1]), function () { pick(tab); }, {role: 'tab', 'aria-selected': String(t[0] === chosen),
        id: 'options-tab-' + t[0], 'aria-controls': 'options-' + t[0], tabindex: t[0] === chosen ? '0' : '-1'});
      tab.dataset.tab = t[0];
      tabs.appendChild(tab);
    });
    tabs.addEventListener('keydown', function (event) {
      var all = Array.prototype.slice.call(tabs.children);
      var i = all.indexOf(event.target);
      if (i < 0) return;
      var next = {ArrowRight: i + 1, ArrowLeft: i - 1, Home: 0, End: all.length - 1}[event.key];
      if (next === undefined) return;
      event.preventDefault();
      var tab = all[(next + all.length) % all.length];
      pick(tab);
      tab.focus();
    });
    return tabs;
  }

  function showOptions(tab) {
    var names = optionTabs();
    var panes = el('div', {'class': 'option-panes'});
    var chosen = names.some(function (t) { return t[0] === tab; }) ? tab : 'gen';
    var paneOf = {};
    names.forEach(function (t) {
      var pane = el('div', {'class': 'option-pane', id: 'options-' + t[0], role: 'tabpanel',
        'aria-labelledby': 'options-tab-' + t[0], hidden: t[0] !== chosen});
      paneOf[t[0]] = pane;
      panes.appendChild(pane);
    });
    var tabs = optionTabStrip(names, chosen, paneOf);
    var inputs = {};
    kBooleanOptions.forEach(function (o) {
      var box = el('input', {type: 'checkbox', id: 'option-' + o[0]});
      box.checked = bool(state.options[o[0]]);
      inputs[o[0]] = box;
      paneOf[o[2]].appendChild(field(say(o[1]), box));
    });
    var folder = el('input', {type: 'text', id: 'option-folder', value: pathHistory()[0] || ''});
    paneOf.dl.appendChild(field(say('installIn'), folder));
    paneOf.dl.appendChild(button(say('browse'), function () {
      send('browseForGameInstallationPath', {selectedPath: folder.value});
    }, {id: 'option-browse'}));
    if (paneOf.ext) buildExtras(paneOf.ext);
    buildAbout(paneOf.about);
    var save = button(say('save'), function () {
      var history = [folder.value].concat(pathHistory().filter(function (p) { return p !== folder.value; }));
      var params = {gameInstallPathHistory: history};
      kBooleanOptions.forEach(function (o) { params[o[0]] = inputs[o[0]].checked; });
      send('setOptions', params);
      closeOverlay();
    }, {id: 'options-save', 'class': 'primary'});
    openOverlay('options', say('optionsTitle'), [tabs, panes], [save, okButton(say('cancel'))], true,
      tabs.querySelector('[aria-selected="true"]'));
    state.overlay.submit = save;
  }

  function versionText() {
    var version = text(state.user.version);
    return version === '' ? say('versionUnknown') : say('version', {version: version});
  }
  function pageVersionText(current, available) {
    if (available === '') return current === '' ? codeText(kReplyTexts, 0) : say('pageCurrent', {current: current});
    return current === '' ? say('pageNewest', {available: available}) :
      say('pageVersions', {current: current, available: available});
  }
  function toolbarText() {
    return say(bool(state.user.hasToolbar) ? 'removeToolbar' : 'installToolbar');
  }

  function qxUpdateText() {
    var available = state.options.qxUpdateAvailable;
    var code = integer(state.options.qxUpdateError, 0);
    if (available === 'yes') return say('qxUpdateYes');
    if (available === 'no') return say('qxUpdateNo');
    if (available === 'applied') return say('qxUpdateApplied');
    if (available === 'downloading') return say('qxUpdateDownloading');
    if (available === 'installing') return say('qxUpdateInstalling');
    if (available === 'error') return codeText(kUpdateErrors, code);
    return '';
  }

  function buildAbout(pane) {
    pane.appendChild(el('p', {id: 'about-version', text: versionText()}));
    pane.appendChild(el('p', {id: 'about-update', 'class': 'status', text: qxUpdateText()}));
    pane.appendChild(button(say('checkQxUpdates'), function () { send('checkForQXUpdates', {}); }, {id: 'about-check'}));
    pane.appendChild(button(say('installUpdate'), function () { send('installQXUpdate', {}); }, {id: 'about-install'}));
    pane.appendChild(button(say('cancelQxUpdate'), function () { send('cancelQXUpdate', {}); }, {id: 'about-cancel'}));
    pane.appendChild(button(say('checkPage'), function () { send('checkWebUpdateRequest', {}); }, {id: 'about-web'}));
    pane.appendChild(el('p', {id: 'about-web-status', 'class': 'status'}));
  }

  // The Extras panel: plug-ins, add-ons, stored values and the messages
  // that the native side hands back to the page.
  var kRelays = ['PrepareToStream', 'ErrorMessage', 'DisplayWait', 'Refresh', 'resume', 'purchaseComplete',
    'Content', 'Event', 'LogMessage'];

  function buildExtras(pane) {
    pane.appendChild(el('h3', {text: say('toolbar')}));
    pane.appendChild(button(toolbarText(), function () {
      send('installToolbar', {});
    }, {id: 'extras-toolbar'}));

    pane.appendChild(el('h3', {text: say('plugins')}));
    pane.appendChild(button(say('surveyPlugins'), function () { send('surveyPlugins', {}); }, {id: 'extras-survey'}));
    pane.appendChild(el('ul', {id: 'plugins', 'class': 'list'}));
    pane.appendChild(el('p', {id: 'plugin-status', 'class': 'status'}));
    drawPlugins();

    pane.appendChild(el('h3', {text: say('addOns')}));
    var url = el('input', {type: 'url', id: 'addon-url'});
    var category = el('select', {id: 'addon-category'}, el('option', {value: 'Addons', text: say('addOn')}),
      el('option', {value: 'Plugins', text: say('plugIn')}));
    var folder = el('input', {type: 'text', id: 'addon-folder'});
    var file = el('input', {type: 'text', id: 'addon-file'});
    var key = el('input', {type: 'text', id: 'addon-key'});
    [field(say('address'), url), field(say('kind'), category), field(say('folder'), folder), field(say('file'), file),
      field(say('key'), key)]
      .forEach(function (n) { pane.appendChild(n); });
    pane.appendChild(button(say('installAddOn'), function () {
      request('appDataDownload', {appdata_url: url.value, category: category.value, file_folder: folder.value,
        file_name: file.value, appdata_key: key.value}, appDataReply, 'addon-status');
    }, {id: 'addon-download'}));
    pane.appendChild(button(say('startAddOn'), function () {
      request('appDataExecute', {category: category.value, file_folder: folder.value, file_name: file.value,
        appdata_key: key.value}, appDataReply, 'addon-status');
    }, {id: 'addon-execute'}));
    pane.appendChild(el('p', {id: 'addon-status', 'class': 'status'}));

    pane.appendChild(el('h3', {text: say('storedValues')}));
    var store = el('select', {id: 'kv-store'}, el('option', {value: 'persistent_db', text: say('keptAcrossVersions')}),
      el('option', {value: 'versioned_db', text: say('thisVersion')}));
    var table = el('input', {type: 'text', id: 'kv-table'});
    var kvKey = el('input', {type: 'text', id: 'kv-key'});
    var kvValue = el('input', {type: 'text', id: 'kv-value'});
    [field(say('store'), store), field(say('table'), table), field(say('key'), kvKey), field(say('value'), kvValue)]
      .forEach(function (n) { pane.appendChild(n); });
    [[say('save'), 'setkeyvalue'], [say('read'), 'getkeyvalue'], [say('delete'), 'removekeyvalue']].forEach(function (b) {
      pane.appendChild(button(b[0], function () {
        request(store.value, {action: b[1], table: table.value, key: kvKey.value, value: kvValue.value},
          keyValueReply, 'kv-status');
      }, {id: 'kv-' + b[1]}));
    });
    pane.appendChild(el('p', {id: 'kv-status', 'class': 'status'}));
    var path = el('input', {type: 'text', id: 'query-path', value: '/Machine/Client/Config/GameBasePath'});
    pane.appendChild(field(say('setting'), path));
    pane.appendChild(button(say('showSetting'), function () {
      request('persistenceQuery', {path: path.value}, persistenceReply, 'query-status');
    }, {id: 'query-run'}));
    pane.appendChild(el('p', {id: 'query-status', 'class': 'status'}));

    pane.appendChild(el('h3', {text: say('messages')}));
    var line = el('input', {type: 'text', id: 'log-line'});
    pane.appendChild(field(say('logLine'), line));
    pane.appendChild(button(say('writeLog'), function () { send('qorLog', {message: line.value}); }, {id: 'log-write'}));
    var relays = el('div', {'class': 'relays'});
    kRelays.forEach(function (name) {
      relays.appendChild(button(name, function () {
        var params = {message: line.value};
        if (name === 'Content') params = {data: line.value};
        if (name === 'LogMessage') params = {logString: line.value};
        send(name, params);
      }, {id: 'relay-' + name}));
    });
    pane.appendChild(relays);
    pane.appendChild(button(say('restartSession'), function () { send('startup', {}); }, {id: 'extras-startup'}));
    var log = el('ul', {id: 'message-log', 'class': 'list log'});
    pane.appendChild(log);
    state.messages.forEach(function (m) {
      log.appendChild(el('li', null, m.action + ': ' + JSON.stringify(m.params)));
    });
  }

  function replyText(params) {
    return codeText(kReplyTexts, integer(params.errorCode, 1500));
  }
  function appDataReply(params) {
    var status = byId('addon-status');
    if (status) status.textContent = text(params.appDataKeyValue) + ': ' + replyText(params);
  }
  function keyValueReply(params) {
    var status = byId('kv-status');
    if (!status) return;
    var value = integer(params.errorCode, 1500) === 0 && text(params.action) === 'getkeyvalue' ?
      text(params.key) + ' = ' + text(params.value) : replyText(params);
    status.textContent = value;
  }
  function persistenceReply(params) {
    var status = byId('query-status');
    if (!status) return;
    status.textContent = integer(params.errorCode, 1500) === 0 ?
      text(params.persistenceQueryResponseValue) + ' (' + text(params.persistenceQueryResponseDataType) + ')' :
      codeText(kReplyTexts, has(params, 'error') ? integer(params.error, 1510) : integer(params.errorCode, 1500));
  }

  function drawPlugins() {
    var holder = byId('plugins');
    if (!holder) return;
    clear(holder);
    Object.keys(state.plugins).forEach(function (name) {
      var metadata = state.plugins[name];
      var command = el('input', {type: 'text', 'class': 'plugin-command', 'aria-label': say('commandFor', {name: name})});
      holder.appendChild(el('li', {'class': 'plugin', 'data-plugin': name}, el('span', {text: name}),
        button(say('load'), function () { send('loadPlugin', {pluginName: name, metaDataString: metadata}); }, {'class': 'plugin-load'}),
        button(say('unload'), function () { send('unloadPlugin', {pluginName: name}); }, {'class': 'plugin-unload'}),
        command,
        button(say('run'), function () {
          send('pluginExecute', {pluginName: name, action: command.value, params: '{}'});
        }, {'class': 'plugin-run'})));
    });
  }
  function pluginStatus(value) {
    var status = byId('plugin-status');
    if (status) status.textContent = value;
  }

  // -------------------------------------------------------------- updates

  function drawUpdates() {
    var holder = byId('updates');
    clear(holder);
    var count = 0;
    state.updates.forEach(function (update, id) {
      if (update.displayable === false || integer(update.state, 0) === 3) return;
      count++;
      var row = state.games.get(id);
      var box = el('input', {type: 'checkbox', 'class': 'update-select', 'aria-label': say('updateOf', {name: row ? gameName(row) : id})});
      box.checked = integer(update.state, 0) === 1 || integer(update.state, 0) === 2;
      box.dataset.wrappingId = id;
      holder.appendChild(el('li', {'class': 'update', 'data-wrapping-id': id}, box,
        el('span', {'class': 'name', text: row ? gameName(row) : id}),
        el('span', {'class': 'description', text: text(update.description)}),
        bool(update.willLoseData) ? el('span', {'class': 'warn', text: say('loseSaves')}) : null,
        button(say('ignore'), function () { send('ignoreUpdate', {wrappingID: id}); }, {'class': 'update-ignore'})));
    });
    byId('updates-count').textContent = String(count);
    show('updates-count', count > 0);
  }

  function gameUpdatesText() {
    var available = state.options.gameUpdatesAvailable;
    if (available === 'error') return codeText(kUpdateErrors, integer(state.options.gameUpdatesError, 2));
    if (typeof available === 'number') {
      return available === 0 ? say('noUpdates') : available === 1 ? say('oneUpdate') : say('manyUpdates', {count: available});
    }
    return '';
  }

  // ---------------------------------------------------------------- store

  function drawUpsells() {
    var holder = byId('upsells');
    clear(holder);
    state.upsells.forEach(function (u) {
      if (!isObject(u)) return;
      var id = text(u.wrappingID);
      // A game the player already has, or turned down, is not suggested.
      if (id === '' || state.games.has(id) || state.owned.has(id) || state.dismissed.has(id)) return;
      var image = imageUrl(u.image_8080) || imageUrl(u.feature) || 'images/cover.svg';
      var cart = safeUrl(u.shoppingCartURL, false);
      var name = decodeName(u.gameName);
      holder.appendChild(el('div', {'class': 'card upsell', 'data-wrapping-id': id},
        el('img', {'class': 'cover', alt: '', loading: 'lazy', decoding: 'async', src: image}),
        el('div', {'class': 'name', text: name}),
        el('div', {'class': 'genre', text: text(u.gameGenre)}),
        el('p', {'class': 'description', text: text(u.desc)}),
        el('div', {'class': 'row-actions'},
          button(say('tryIt'), function () {
            state.laterText = say('laterTrial', {name: name || id});
            send('tryUpsell', {wrappingID: id, page: 'upsells'});
          }, {'class': 'upsell-try primary'}),
          cart === '' ? null : button(say('buy'), function () { send('openUrl', {url: cart}); }, {'class': 'upsell-cart'}),
          button(say('notInterested'), function () {
            send('removeUpsell', {wrappingID: id});
            state.dismissed.add(id);
            drawUpsells();
            notify(say('notSuggested', {name: name || id}));
          }, {'class': 'upsell-remove'}))));
    });
    show('upsells-empty', holder.children.length === 0);
  }

  function entriesOf(params, key) {
    return list(params[key]).filter(isObject);
  }

  function drawPrices() {
    var holder = byId('prices');
    clear(holder);
    state.prices.forEach(function (p) {
      holder.appendChild(el('li', {'class': 'price'}, el('span', {'class': 'name', text: decodeName(p.name) || text(p.wrappingID)}),
        el('span', {'class': 'amount', text: say('priceAmount', {price: typeof p.price === 'number' ? String(p.price) : text(p.price),
          currency: text(p.currency)}).trim()})));
    });
  }

  function drawDeals() {
    var holder = byId('deals');
    clear(holder);
    state.deals.forEach(function (d) {
      var id = text(d.wrappingID);
      var link = safeUrl(d.url, false);
      // A bought game is offered neither for trial nor for sale.
      var trial = id !== '' && !state.owned.has(id);
      var sale = id !== '' && !state.owned.has(id);
      holder.appendChild(el('li', {'class': 'deal', 'data-wrapping-id': id},
        el('span', {'class': 'name', text: decodeName(d.name) || id}),
        el('span', {'class': 'amount', text: String(typeof d.price === 'number' ? d.price : text(d.price))}),
        trial ? button(say('tryFree'), function () { send('downloadNewGame', {wrappingID: id}); }, {'class': 'deal-trial'}) : null,
        id === '' ? null : button(say('downloadFull'), function () {
          send('downloadNewGame', {wrappingID: id, downloadFullVersion: true});
        }, {'class': 'deal-full'}),
        sale ? button(say('buy'), function () { showBuy(id, decodeName(d.name)); }, {'class': 'deal-buy'}) : null,
        link === '' ? null : button(say('details'), function () { send('openUrl', {url: link}); }, {'class': 'deal-link'})));
    });
  }

  function showAd(index) {
    var ads = state.ads;
    show('billboard', ads.length > 0);
    if (ads.length === 0) return;
    state.adIndex = ((index % ads.length) + ads.length) % ads.length;
    var ad = ads[state.adIndex];
    byId('ad-image').src = imageUrl(ad.image) || 'images/cover.svg';
    setText('ad-title', text(ad.title));
    var shown = list(state.user.billboardsShown);
    var id = text(ad.id);
    if (id !== '' && shown.indexOf(id) < 0) {
      shown.push(id);
      state.user.billboardsShown = shown;
      send('setBillboardShown', {billboardID: id});
    }
  }

  // --------------------------------------------------------- user and urls

  function drawUser() {
    var user = state.user;
    var loggedIn = bool(user.isLoggedIn);
    setText('account-email', loggedIn ? text(user.email) : '');
    show('btn-login', !loggedIn);
    show('btn-logout', loggedIn);
    show('btn-refresh-login', loggedIn && text(user.refresh_token) !== '');
    show('offline', has(user, 'isOnline') && user.isOnline === false);
    show('ftc', bool(user.isFTC));
    if (typeof user.sort === 'string' && user.sort !== '') {
      var sort = byId('sort');
      if (Array.prototype.some.call(sort.options, function (o) { return o.value === user.sort; })) sort.value = user.sort;
    }
    var toolbar = byId('extras-toolbar');
    if (toolbar) toolbar.textContent = toolbarText();
    var version = byId('about-version');
    if (version) version.textContent = versionText();
  }

  // ------------------------------------------------------------ messages

  var handlers = {
    update_game_data: function (p) {
      if (has(p, 'installedGames')) replaceLibrary(p);
      else mergeRow(p);
    },
    redraw_game_rows: function (p) {
      var id = text(p.wrappingID);
      if (state.drawPending) drawLibrary();
      var card = id === '' ? null : redrawRow(id);
      if (card && p.scrollTo === true) {
        card.scrollIntoView({block: 'nearest'});
        select(id);
      }
    },
    update_download_progress: function (p) {
      var id = text(p.wrappingID);
      var row = state.games.get(id);
      if (!row) return;
      if (typeof p.downloadSize === 'number') row.downloadSize = p.downloadSize;
      if (typeof p.downloadProgress === 'number') row.downloadProgress = p.downloadProgress;
      noteProgress(id, integer(row.downloadProgress, 0));
      showProgress(id, row);
    },
    update_install_progress: function (p) {
      var id = text(p.wrappingID);
      if (!state.games.has(id)) return;
      state.installPercent.set(id, Math.max(0, Math.min(100, integer(p.installProgress, 0))));
      redrawRow(id);
    },
    remove_game: function (p) {
      var id = text(p.wrappingID);
      if (!state.games.has(id)) return;
      state.games.delete(id);
      state.rates.delete(id);
      state.order = state.order.filter(function (x) { return x !== id; });
      var card = findCard(id);
      var hadFocus = card && card.contains(document.activeElement);
      if (card) card.remove();
      state.cards.delete(id);
      state.names.delete(id);
      state.sortedIds = state.sortedIds.filter(function (x) { return x !== id; });
      showNearCards(true);
      if (state.selected === id) state.selected = '';
      updateRoving('');
      showLibraryState();
      drawDetails();
      if (hadFocus) focusGrid();
    },
    set_global_error_code: function (p) {
      state.globalError = integer(p.errorCode, 2);
    },
    show_overlay: function (p) {
      var id = text(p.overlayID);
      if (Object.keys(p).length === 0) id = 'error';
      if (has(overlays, id)) overlays[id](p);
    },
    close_overlay: function () { closeOverlay(); },
    set_login_error_code: function (p) {
      showLogin(isObject(p.callback) ? p.callback : null, integer(p.errorCode, 251));
    },
    set_game_updates: function (p) {
      var items = Array.isArray(p) ? p : [p];
      if (Array.isArray(p)) state.updates.clear();
      items.forEach(function (u) {
        if (isObject(u) && text(u.wrappingID) !== '') state.updates.set(u.wrappingID, u);
      });
      drawUpdates();
    },
    set_options: function (p) {
      Object.keys(p).forEach(function (k) { state.options[k] = p[k]; });
      setText('updates-status', gameUpdatesText());
      var update = byId('about-update');
      if (update) update.textContent = qxUpdateText();
      kBooleanOptions.forEach(function (o) {
        var box = byId('option-' + o[0]);
        if (box && has(p, o[0])) box.checked = bool(p[o[0]]);
      });
      var folder = byId('option-folder');
      if (folder && has(p, 'gameInstallPathHistory')) folder.value = pathHistory()[0] || '';
    },
    update_user_data: function (p) {
      if (p.updateReason === 'logout' || p.userLoggedOut === true) {
        kTokenKeys.forEach(function (k) { state.user[k] = ''; });
        state.user.isLoggedIn = false;
      }
      Object.keys(p).forEach(function (k) { state.user[k] = p[k]; });
      if (p.userLoggedOut === true) state.user.isLoggedIn = false;
      drawUser();
    },
    set_recently_played_game: function (p) {
      var previous = state.recent;
      state.recent = text(p.wrappingID);
      var row = state.games.get(state.recent);
      setText('recent', row ? say('lastPlayed', {name: gameName(row)}) : '');
      if (previous !== '') redrawRow(previous);
      if (state.recent !== '') redrawRow(state.recent);
    },
    clientShutdownInitiation: function () {
      var busy = Array.from(state.games.values()).some(function (r) {
        var s = integer(gameState(r).state, 0);
        return s === S.DOWNLOADING || s === S.INSTALLING || s === S.DOWNLOAD_QUEUED;
      });
      openOverlay('shutdown', say('quitTitle'), [busy ? say('quitBusy') : say('quitIdle')], [
        button(say('quit'), function () { closeOverlay(); send('clientShutdownConfirmation', {}); }, {id: 'shutdown-confirm'}),
        button(say('keepRunning'), function () { closeOverlay(); send('clientShutdownCancellation', {}); }, {id: 'shutdown-cancel'})
      ]);
      state.overlay.onEscape = function () { send('clientShutdownCancellation', {}); };
    },
    set_urls: function (p) {
      state.urls = p;
    },
    set_ecommerce_ids: function (p) {
      state.ecommerce = p;
    },
    set_ads: function (p) {
      state.ads = entriesOf(p, 'ads');
      showAd(0);
    },
    set_price_list: function (p) {
      state.prices = entriesOf(p, 'prices');
      drawPrices();
    },
    set_deal_list: function (p) {
      state.deals = entriesOf(p, 'deals');
      drawDeals();
    },
    set_upsells: function (p) {
      state.upsells = list(p.upsells);
      drawUpsells();
    },
    stub: function (p) {
      var name = decodeName(p.gameName) || text(p.gameID);
      notify(name === '' ? say('stubUnnamed') : say('stubNamed', {name: name}));
    },
    demoToFullUpgradeResponse: function (p) {
      noteGame(state.upgradeFor, integer(p.errorCode, 1500) === 0 ? say('upgradeStarted') :
        codeText(kReplyTexts, integer(p.errorCode, 1500)));
    },
    checkWebUpdateResponse: function (p) {
      var status = byId('about-web-status');
      var message = integer(p.errorCode, 1500) === 0 ? pageVersionText(text(p.current), text(p.available)) :
        codeText(kReplyTexts, integer(p.errorCode, 1500));
      if (status) status.textContent = message;
      else notify(message);
    },
    surveyPluginsResponse: function (p) {
      state.plugins = {};
      var found = isObject(p.plugins) && isObject(p.plugins.mac) ? p.plugins.mac : {};
      Object.keys(found).forEach(function (name) { state.plugins[name] = text(found[name]); });
      drawPlugins();
      pluginStatus(replyText(p));
    },
    loadPluginResponse: function (p) {
      pluginStatus(text(p.pluginName) + ' ' + replyText(p));
    },
    unloadPluginResponse: function (p) {
      pluginStatus(text(p.pluginName) + ' ' + replyText(p));
    },
    pluginExecuteResponse: function (p) {
      var reply = has(p, 'errorCode') ? replyText(p) : JSON.stringify(p);
      pluginStatus(text(p.pluginName) + ': ' + reply);
    },
    appDataDownloadResponse: function (p) {
      if (!settle(p)) appDataReply(p);
    },
    appDataExecuteResponse: function (p) {
      if (!settle(p)) appDataReply(p);
    },
    versioned_db: function (p) {
      if (!settle(p)) keyValueReply(p);
    },
    persistent_db: function (p) {
      if (!settle(p)) keyValueReply(p);
    },
    persistenceQueryResponse: function (p) {
      settle(p);
    },
    js_callback: function (p) {
      var inner = isObject(p.params) ? p.params : null;
      if (typeof p.action !== 'string' || !inner) return;
      settle(inner);
    },
    pluginEvent: function (p) { logMessage('pluginEvent', p); },
    Content: function (p) {
      logMessage('Content', p);
      if (!heardFromGame(text(p.data))) notify(text(p.data));
    },
    PrepareToStream: function (p) { logMessage('PrepareToStream', p); },
    ErrorMessage: function (p) {
      logMessage('ErrorMessage', p);
      notify(text(p.message) || say('pluginError'));
    },
    DisplayWait: function (p) {
      logMessage('DisplayWait', p);
      show('wait', p.show !== false);
    },
    Refresh: function (p) {
      logMessage('Refresh', p);
      drawLibrary();
    },
    resume: function (p) { logMessage('resume', p); },
    purchaseComplete: function (p) {
      logMessage('purchaseComplete', p);
      notify(say('purchaseThanks'));
    }
  };

  // Messages whose params are not an object are still read as an empty one,
  // except the game-update list, which may be an array.
  function receive(message) {
    var envelope;
    try {
      envelope = JSON.parse(typeof message === 'string' ? message : '');
    } catch (e) {
      return;
    }
    if (!isObject(envelope) || typeof envelope.action !== 'string') return;
    var action = envelope.action;
    if (!has(handlers, action)) return;
    var params = envelope.params;
    if (!(action === 'set_game_updates' && Array.isArray(params)) && !isObject(params)) params = {};
    handlers[action](params);
  }

  // ---------------------------------------------------------- running games

  // A game tells the page through its content messages that it runs
  // ("<wrap id> is running") and that it has stopped ("<wrap id> has
  // stopped"). True when the text was such a word about a game of the
  // library; any other text is the game's own, shown as it is.
  var kRunningErrors = [346, 773, 910];

  function heardFromGame(data) {
    var word = /^([A-Za-z0-9]+) (is running|has stopped)$/.exec(data);
    var row = word ? state.games.get(word[1]) : null;
    if (!row) return false;
    var id = word[1];
    if (word[2] === 'is running') {
      state.running.add(id);
      notify(say('gameRunning', {name: gameName(row)}));
    } else {
      state.running.delete(id);
      // What was said about the game because it ran is no longer true.
      var gs = gameState(row);
      if (kRunningErrors.indexOf(integer(gs.errorCode, 0)) >= 0) {
        row.gameState = Object.assign({}, gs, {errorCode: 0});
      }
      notify(say('gameStopped', {name: gameName(row)}));
    }
    redrawRow(id);
    return true;
  }

  // The text of an application-wide error; a refused start names the game
  // that runs when the page knows it.
  function globalErrorText(code, replace) {
    if (code === 809 && state.running.size > 0) {
      var row = state.games.get(state.running.values().next().value);
      if (row) return say('alreadyRunning', {name: gameName(row)});
    }
    return codeText(kGlobalErrors, code, replace);
  }

  // -------------------------------------------------------------- keyboard

  function focusGrid() {
    var card = byId('grid').querySelector('.game[tabindex="0"]');
    if (card) card.focus();
  }

  // The arrows move through the whole library, not only the cards in the
  // document: a card away from the view is brought in first.
  function moveInGrid(card, key) {
    var ids = state.sortedIds;
    var i = ids.indexOf(card.dataset.wrappingId);
    var cols = gridColumns();
    var next = i;
    if (key === 'ArrowRight') next = i + 1;
    else if (key === 'ArrowLeft') next = i - 1;
    else if (key === 'ArrowDown') next = i + cols;
    else if (key === 'ArrowUp') next = i - cols;
    else if (key === 'Home') next = 0;
    else if (key === 'End') next = ids.length - 1;
    if (i < 0 || next < 0 || next >= ids.length || next === i) return;
    var id = ids[next];
    if (!findCard(id)) showNearCards(true, next);
    var target = findCard(id);
    if (!target) return;
    updateRoving(id);
    target.focus();
    select(id);
  }

  // Enter on a card plays an installed game and downloads any other that can be.
  function activateCard(card) {
    var id = card.dataset.wrappingId;
    var row = state.games.get(id);
    if (!row) return;
    var st = integer(gameState(row).state, 0);
    if (st === S.INSTALLED) {
      if (!isRunning(id)) gameAction('playGame', id);
    } else if ([S.NEW, S.DOWNLOAD_FAILED, S.PAUSED, S.DOWNLOAD_STOPPED, S.DOWNLOAD_TIMED_OUT, S.REMOVED].indexOf(st) >= 0) gameAction('downloadGame', id);
    else if (st === S.DOWNLOADED || st === S.INSTALL_FAILED) gameAction('installGame', id);
  }

  function onKeyDown(event) {
    if (state.overlay) {
      // Enter in a field of a form sends the form.
      var field = event.target;
      if (event.key === 'Enter' && state.overlay.submit && field && field.tagName === 'INPUT' &&
          byId('overlay').contains(field)) {
        event.preventDefault();
        state.overlay.submit.click();
        return;
      }
      if (event.key === 'Escape') {
        if (state.overlay.closable) {
          var onEscape = state.overlay.onEscape;
          closeOverlay();
          if (onEscape) onEscape();
        }
        event.preventDefault();
        return;
      }
      if (event.key === 'Tab') {
        var nodes = overlayFocusable();
        if (nodes.length === 0) {
          event.preventDefault();
          return;
        }
        var first = nodes[0];
        var last = nodes[nodes.length - 1];
        if (!byId('overlay').contains(document.activeElement)) {
          event.preventDefault();
          first.focus();
        } else if (event.shiftKey && document.activeElement === first) {
          event.preventDefault();
          last.focus();
        } else if (!event.shiftKey && document.activeElement === last) {
          event.preventDefault();
          first.focus();
        }
      }
      return;
    }
    var target = event.target;
    if (target && target.classList && target.classList.contains('game')) {
      if (event.key === 'Enter') {
        event.preventDefault();
        activateCard(target);
      } else if (['ArrowRight', 'ArrowLeft', 'ArrowDown', 'ArrowUp', 'Home', 'End'].indexOf(event.key) >= 0) {
        event.preventDefault();
        moveInGrid(target, event.key);
      }
    } else if (event.key === 'Escape' && !byId('banner').hidden) {
      show('banner', false);
    }
  }

  // ----------------------------------------------------------------- setup

  function showPanel(name) {
    ['library', 'store', 'updates'].forEach(function (p) {
      show('panel-' + p, p === name);
      byId('tab-' + p).setAttribute('aria-pressed', String(p === name));
    });
    // A hidden grid has no width: its columns are counted again once shown.
    if (name === 'library') showNearCards(true);
  }

  function wire() {
    Array.prototype.forEach.call(document.querySelectorAll('.tab'), function (tab) {
      tab.addEventListener('click', function () { showPanel(tab.dataset.panel); });
    });
    byId('btn-login').addEventListener('click', function () { showLogin(null, 0); });
    byId('btn-logout').addEventListener('click', function () { send('logout', {}); });
    byId('btn-refresh-login').addEventListener('click', renewLogin);
    byId('btn-options').addEventListener('click', function () { showOptions('gen'); });
    byId('banner-close').addEventListener('click', function () { show('banner', false); });
    byId('sort').addEventListener('change', function () {
      send('saveUserData', {sort: byId('sort').value});
      drawLibrary();
    });
    byId('btn-view').addEventListener('click', function () {
      state.listView = !state.listView;
      byId('grid').classList.toggle('as-list', state.listView);
      byId('btn-view').setAttribute('aria-pressed', String(state.listView));
      byId('btn-view').textContent = say(state.listView ? 'gridView' : 'listView');
      showNearCards(true);
    });
    byId('btn-find').addEventListener('click', function () { send('findGames', {}); });
    byId('btn-upgrade').addEventListener('click', function () {
      if (state.selected === '') return;
      state.upgradeFor = state.selected;
      send('demoToFullUpgrade', {wrappingID: state.selected});
    });
    byId('btn-buy').addEventListener('click', function () {
      if (state.selected !== '') showBuy(state.selected);
    });
    byId('btn-prices').addEventListener('click', function () { send('getPriceList', {}); });
    byId('btn-deals').addEventListener('click', function () { send('getDealList', {}); });
    byId('btn-site').addEventListener('click', function () {
      var site = siteUrl('site');
      if (site === '') {
        notify(say('siteUnknown'));
        return;
      }
      send('openUrl', {url: site});
      notify(say('openingSite'));
    });
    byId('btn-check-updates').addEventListener('click', function () { send('checkForGameUpdates', {}); });
    byId('btn-install-updates').addEventListener('click', function () {
      var ids = Array.prototype.filter.call(document.querySelectorAll('.update-select'), function (b) { return b.checked; })
        .map(function (b) { return b.dataset.wrappingId; });
      state.laterText = say('laterUpdates');
      send('installUpdates', {wrappingIDs: ids});
    });
    byId('ad-open').addEventListener('click', function () {
      var ad = state.ads[state.adIndex];
      var url = ad ? safeUrl(ad.url, false) : '';
      if (url !== '') send('ExternalLink', {url: url});
    });
    byId('ad-next').addEventListener('click', function () { showAd(state.adIndex + 1); });
    document.addEventListener('keydown', onKeyDown);
    window.addEventListener('scroll', onViewMoved, {passive: true});
    window.addEventListener('resize', onViewMoved);
  }

  // The document's own labels take their texts from the table.
  function applyTexts() {
    Array.prototype.forEach.call(document.querySelectorAll('[data-text]'), function (node) {
      node.textContent = say(node.dataset.text);
    });
    Array.prototype.forEach.call(document.querySelectorAll('[data-label]'), function (node) {
      node.setAttribute('aria-label', say(node.dataset.label));
    });
  }

  function start() {
    applyTexts();
    wire();
    drawLibrary();
    qxPage = {receive: receive};
    var early = qxEarlyMessages;
    qxEarlyMessages = [];
    for (var i = 0; i < early.length; i++) receive(early[i]);
    send('startup', {});
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
