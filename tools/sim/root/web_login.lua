-- Digest logins of the web server (mod_magnet), run twice for every request: before the
-- login is checked (status still 0) and when the answer starts.
--
-- Nonces: every challenge the server sends carries a nonce of the camera's own,
-- "<time, hex>:<16 random hex>:<HMAC-SHA256 of the two with the device's secret>", which the
-- server takes as one of its own (hex time, a colon) for its ten minutes; a login whose nonce
-- the camera did not make, or whose header reads in more than one way (a key in another case
-- or twice, a key inside another: the server finds its keys by a scan of the bytes), is
-- asked to log in again before the server looks at it. The web CGI signs its own challenges
-- the same way.
--
-- The key: one reading, the web CGI's and camcored's too (base/krv_web_secret.h): a file of
-- exactly 64 lower-case hex digits and at most one newline; the /dev key counts only while the
-- /data one is not such a file. Without a good key no login is taken: every login is
-- answered with the server's challenge, and camcored replaces a damaged key within a
-- supervision pass, so the next login goes through.
--
-- Guessing: a login the server checked and refused counts against the client's address (an
-- IPv6 client's /64) and the account it named; after FREE_FAILURES of them that account's
-- tries from that address wait before the next one is checked, FIRST_WAIT doubling up to
-- LONGEST_WAIT, and a try within the wait is answered 401 with Retry-After, unchecked. Other
-- accounts' logins from that address (an office behind one NAT address: its guests while one
-- client keeps failing the main account) and other addresses are never slowed. The accounts
-- (the names of the server's user file) count apart; the failures of every name that is no
-- account count together at the address, so made-up names neither buy a guesser fresh tries
-- nor ever slow an account: an account's right login waits only for its own failures there.
-- A right login of an account clears that account's count at that address (the guest's known
-- password buys no guesses at the main account). The waits are noted in the error log once
-- per address and account per LOG_WINDOW, with their counts.
local ROOT = "@ROOT@"
local SECRET_FILES = { ROOT .. "/data/web_nonce.key", ROOT .. "/dev/web_nonce.key" }
local WAIT_FILE = ROOT .. "/dev/web_login_wait"
local USER_FILE = ROOT .. "/dev/web_login.htdigest" -- the server's accounts (auth.backend.htdigest.userfile)
local REALM = "camera" -- the realm of auth.require in lighttpd.conf
-- The keys the server reads (it scans the bytes of any other key and its value for these).
local KEYS = { username = true, realm = true, nonce = true, uri = true, algorithm = true, qop = true,
               cnonce = true, nc = true, response = true, userhash = true }
local FREE_FAILURES = 3
local FIRST_WAIT = 1.0
local LONGEST_WAIT = 60.0
local LOG_WINDOW = 60.0
local FORGET_AFTER = 900.0 -- an address quiet this long starts again
local ADDRESSES_KEPT = 512
local OTHER_NAMES = "=" -- the count of an address's names that are no account ("=" is in no kept name)

local r = lighty.r

-- Seconds scaled for a simulation (KRV_DELAY_SCALE), as the camera's programs scale theirs.
local function scaled(seconds)
  if ROOT == "" then return seconds end
  local v = tonumber(os.getenv("KRV_DELAY_SCALE") or "")
  if v and v > 0 and v <= 1 then return seconds * v end
  return seconds
end

local function now()
  local s, ns = lighty.c.hrtime()
  return s + ns / 1e9
end

-- The key of one key file, or nil. Only a plain file is opened: a FIFO (or a link to one)
-- planted in its place would hold the server in the open for good.
local function read_key(name)
  local st = lighty.c.stat(name)
  if not st or not st.is_file or st.is_link then return nil end
  local f = io.open(name, "rb")
  if not f then return nil end
  local s = f:read(66) -- nil for an empty file or a folder
  f:close()
  local hex = s and s:match("^([0-9a-f]+)\n?$")
  if hex and #hex == 64 then return hex end
  return nil
end

local function secret()
  return read_key(SECRET_FILES[1]) or read_key(SECRET_FILES[2])
end

-- The fields of a Digest header's parameters, or nil when they could be read in two ways.
local function parse(h)
  local fields, n = {}, #h
  local at = h:find("[^ \t]") or n + 1
  while at <= n do
    local key, eq = h:match("^([a-z]*)()=", at)
    if not key or not KEYS[key] or fields[key] then return nil end
    at = eq + 1
    local value
    if h:sub(at, at) == '"' then
      local close = h:find('"', at + 1, true)
      if not close then return nil end
      value = h:sub(at + 1, close - 1)
      if value:find("[%c\\]") then return nil end
      at = h:find("[^ \t]", close + 1) or n + 1
    else
      local stop = h:find(",", at, true) or n + 1
      value = h:sub(at, stop - 1)
      if value == "" or value:find('[%c%s"=\\]') then return nil end
      at = stop
    end
    fields[key] = value
    if at > n then break end
    if h:sub(at, at) ~= "," then return nil end
    at = h:find("[^ \t]", at + 1)
    if not at then return nil end
  end
  if not fields.nonce then return nil end
  return fields
end

-- The client a wait counts against: its address, or for IPv6 its /64 (one subscriber holds a
-- whole /64 and could try from each of its addresses); an IPv4-mapped address as IPv4.
local function client_of(ip)
  ip = ip:gsub("%%.*$", "")
  if not ip:find(":", 1, true) then return ip end
  local v4 = ip:lower():match("^::ffff:(%d+%.%d+%.%d+%.%d+)$")
  if v4 then return v4 end
  local function groups(text)
    local list = {}
    for g in text:gmatch("[^:]+") do list[#list + 1] = g end
    return list
  end
  local all
  local head, tail = ip:match("^(.-)::(.*)$")
  if head then
    local h, t = groups(head), groups(tail)
    all = h
    for _ = 1, 8 - #h - #t do all[#all + 1] = "0" end
    for _, g in ipairs(t) do all[#all + 1] = g end
  else
    all = groups(ip)
  end
  local prefix = {}
  for i = 1, 4 do prefix[i] = string.format("%x", tonumber(all[i] or "0", 16) or 0) end
  return table.concat(prefix, ":") .. "::/64"
end

-- An account name as the wait table keeps it (one field).
local function account(name)
  name = (name or ""):gsub("[%s%c,=]", "_")
  if name == "" then return "-" end
  return name
end

local function mac(key, stem)
  return lighty.c.hmac("sha256", key, stem):lower()
end

local function own_nonce(nonce, key)
  local stamp, rnd, sig = nonce:match("^([0-9a-f]+):([0-9a-f]+):([0-9a-f]+)$")
  if not stamp or #stamp > 16 or #rnd ~= 16 or #sig ~= 64 then return false end
  return lighty.c.digest_eq(mac(key, stamp .. ":" .. rnd), sig)
end

local function make_nonce(key)
  local stem = string.format("%08x:%08x%08x", lighty.c.time(), lighty.c.rand() & 0xffffffff,
                             lighty.c.rand() & 0xffffffff)
  return stem .. ":" .. mac(key, stem)
end

-- The waits of the addresses and accounts: one line each, "address account failures until
-- refused noted last". The server checks one login at a time (the user file is read in its
-- one thread), so each failure is counted before the next try of any address is looked at.
local function load_waits()
  local waits = {}
  local f = io.open(WAIT_FILE, "r")
  if not f then return waits end
  for line in f:lines() do
    local ip, who, failures, untl, refused, noted, last = line:match("^(%S+) (%S+) (%d+) (%S+) (%d+) (%S+) (%S+)$")
    if ip then
      waits[ip .. " " .. who] = { ip = ip, who = who, failures = tonumber(failures), untl = tonumber(untl),
                                  refused = tonumber(refused), noted = tonumber(noted), last = tonumber(last) }
    end
  end
  f:close()
  return waits
end

local function save_waits(waits, t)
  local list = {}
  for _, e in pairs(waits) do
    if t - e.last < scaled(FORGET_AFTER) or t < e.untl then list[#list + 1] = e end
  end
  -- Those that wait are kept first, then the latest.
  table.sort(list, function(a, b)
    local wa, wb = t < a.untl, t < b.untl
    if wa ~= wb then return wa end
    return a.last > b.last
  end)
  local tmp = WAIT_FILE .. ".new"
  local f = io.open(tmp, "w")
  if not f then return end
  for i = 1, math.min(#list, ADDRESSES_KEPT) do
    local e = list[i]
    f:write(string.format("%s %s %d %.3f %d %.3f %.3f\n", e.ip, e.who, e.failures, e.untl, e.refused, e.noted,
                          e.last))
  end
  f:close()
  os.rename(tmp, WAIT_FILE)
end

-- Whether `name` is one of the accounts of the server's user file ("name:realm:hash" lines).
local function is_account(name)
  local f = io.open(USER_FILE, "r")
  if not f then return false end
  local found = false
  for line in f:lines() do
    local who = line:match("^([^:]*):")
    if who and who ~= "" and who == name then found = true end
  end
  f:close()
  return found
end

-- The name under which a login of `name` is counted: an account's own, or the address's
-- other names'.
local function counted_as(name)
  if is_account(name) then return account(name) end
  return OTHER_NAMES
end

-- One note per address and account per window.
local function note(e, t)
  if t - e.noted < scaled(LOG_WINDOW) then return end
  print(string.format("web login: %d failed logins of %s from %s; it waits %.1f s before its next try (%d tries refused since the last note)",
                      e.failures, e.who == OTHER_NAMES and "names that are no account" or e.who, e.ip, math.max(0, e.untl - t),
                      e.refused))
  e.noted = t
  e.refused = 0
end

-- Refused as a failed login is (the answer every client expects), with when to try again.
local function refuse(seconds, key)
  r.resp_header["Retry-After"] = tostring(math.max(1, math.ceil(seconds)))
  r.resp_header["WWW-Authenticate"] = 'Digest realm="' .. REALM .. '", charset="UTF-8", algorithm=MD5, nonce="' ..
                                      make_nonce(key) .. '", qop="auth"'
  r.resp_body.set({ "Too many failed logins of this account from this address: try again later\n" })
  return 401
end

local status = r.req_item["http_status"]
local auth = r.req_header["Authorization"]
local ip = client_of(r.req_attr["request.remote-addr"] or "-")

if status == 0 or status == nil then
  -- Before the login is checked.
  if not auth then return 0 end
  local scheme, rest = auth:match("^(%S+)[ \t]+(.*)$")
  if not scheme or scheme:lower() ~= "digest" then return 0 end
  local key = secret()
  local fields = key and parse(rest)
  if not fields or not own_nonce(fields.nonce, key) then
    -- Not a login the server may take (or no key to tell): it asks for one with a fresh
    -- challenge.
    r.req_header["Authorization"] = nil
    return 0
  end
  local t = now()
  local waits = load_waits()
  local who = counted_as(fields.username)
  local e = waits[ip .. " " .. who]
  if e and t < e.untl then
    e.refused = e.refused + 1
    note(e, t)
    save_waits(waits, t)
    return refuse(e.untl - t, key)
  end
  r.req_env["KRV_LOGIN_TRY"] = "1"
  r.req_env["KRV_LOGIN_USER"] = who
  return 0
end

-- The answer starts. The server's challenges get nonces of the camera's own.
local key = secret()
if key then
  for _, name in ipairs({ "WWW-Authenticate", "Authentication-Info" }) do
    local v = r.resp_header[name]
    if v and v:find("nonce=") then
      local changed = v:gsub('([%a]*nonce)="([^"]*)"', function(k, nonce)
        if k ~= "nonce" and k ~= "nextnonce" then return nil end
        if own_nonce(nonce, key) then return nil end
        return k .. '="' .. make_nonce(key) .. '"'
      end)
      r.resp_header[name] = changed
    end
  end
end
if r.req_env["KRV_LOGIN_TRY"] ~= "1" then return 0 end
-- A login the server checked: refused (its own challenge, not a request to log in again
-- with a new nonce), or taken.
local challenge = r.resp_header["WWW-Authenticate"] or ""
local t = now()
local waits = load_waits()
if status == 401 and not challenge:find("stale=true", 1, true) then
  local who = r.req_env["KRV_LOGIN_USER"] or "-"
  local id = ip .. " " .. who
  local e = waits[id] or { ip = ip, who = who, failures = 0, untl = 0, refused = 0, noted = -1e9, last = t }
  e.failures = e.failures + 1
  e.last = t
  if e.failures > FREE_FAILURES then
    e.untl = t + scaled(math.min(LONGEST_WAIT, FIRST_WAIT * 2 ^ (e.failures - FREE_FAILURES - 1)))
  end
  waits[id] = e
  if e.failures > FREE_FAILURES then note(e, t) end
  save_waits(waits, t)
elseif status ~= 401 then
  -- The account's own failures at this address are forgiven (never the other names' count).
  local id = ip .. " " .. account(r.req_env["REMOTE_USER"])
  if waits[id] then
    waits[id] = nil
    save_waits(waits, t)
  end
end
return 0
