-- Passwords: PBKDF2 with HMAC-SHA-256, in plain Lua. A user record is a text file anyone
-- with disk access can read, so it keeps only a random salt, the round count and the
-- derived key, never the password.
--
--   password_hash(password, salt_hex, rounds) -> 64 hex digits
--   password_new_salt() -> 16 hex digits
--   password_check(password, salt_hex, rounds, hash_hex) -> true or false

local K = {
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
}
local H0 = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}
local M = 0xffffffff

local function rotr(x, n)
  return ((x >> n) | (x << (32 - n))) & M
end

-- One 64-byte block of the message at offset i into the eight words of h.
local function compress(h, block, i)
  local w = {}
  for t = 1, 16 do
    w[t] = string.unpack(">I4", block, i + (t - 1) * 4)
  end
  for t = 17, 64 do
    local a, b = w[t - 15], w[t - 2]
    local s0 = rotr(a, 7) ~ rotr(a, 18) ~ (a >> 3)
    local s1 = rotr(b, 17) ~ rotr(b, 19) ~ (b >> 10)
    w[t] = (w[t - 16] + s0 + w[t - 7] + s1) & M
  end
  local a, b, c, d, e, f, g, hh = h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8]
  for t = 1, 64 do
    local S1 = rotr(e, 6) ~ rotr(e, 11) ~ rotr(e, 25)
    local ch = (e & f) ~ (~e & g)
    local t1 = (hh + S1 + ch + K[t] + w[t]) & M
    local S0 = rotr(a, 2) ~ rotr(a, 13) ~ rotr(a, 22)
    local maj = (a & b) ~ (a & c) ~ (b & c)
    local t2 = (S0 + maj) & M
    hh, g, f, e, d, c, b, a = g, f, e, (d + t1) & M, c, b, a, (t1 + t2) & M
  end
  h[1], h[2], h[3], h[4] = (h[1] + a) & M, (h[2] + b) & M, (h[3] + c) & M, (h[4] + d) & M
  h[5], h[6], h[7], h[8] = (h[5] + e) & M, (h[6] + f) & M, (h[7] + g) & M, (h[8] + hh) & M
end

local function pack(h)
  return string.pack(">I4I4I4I4I4I4I4I4", table.unpack(h))
end

-- The hash state after data, which must be a whole number of blocks, from state h.
local function absorb(h, data)
  local s = {table.unpack(h)}
  for i = 1, #data, 64 do
    compress(s, data, i)
  end
  return s
end

-- The padded tail of a message of total length len whose last partial block is rest.
local function finish(h, rest, len)
  local tail = rest .. "\128" .. string.rep("\0", (55 - #rest) % 64) .. string.pack(">I8", len * 8)
  return pack(absorb(h, tail))
end

function sha256(data)
  local whole = #data - #data % 64
  return finish(absorb(H0, data:sub(1, whole)), data:sub(whole + 1), #data)
end

local function xor_with(key, byte)
  return (key:gsub(".", function(c) return string.char(c:byte() ~ byte) end))
end

local function tohex(s)
  return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

local function fromhex(s)
  return (s:gsub("%x%x", function(x) return string.char(tonumber(x, 16)) end))
end

function password_hash(password, salt_hex, rounds)
  local key = password
  if #key > 64 then key = sha256(key) end
  key = key .. string.rep("\0", 64 - #key)
  -- The keyed inner and outer states are the same for every round: absorb them once.
  local inner, outer = absorb(H0, xor_with(key, 0x36)), absorb(H0, xor_with(key, 0x5c))
  local function hmac(msg)
    return finish(outer, finish(inner, msg, 64 + #msg), 96)
  end
  local u = hmac(fromhex(salt_hex) .. "\0\0\0\1")
  local t = {string.unpack(">I4I4I4I4I4I4I4I4", u)}
  t[9] = nil
  for _ = 2, rounds do
    u = hmac(u)
    local v = {string.unpack(">I4I4I4I4I4I4I4I4", u)}
    for k = 1, 8 do t[k] = t[k] ~ v[k] end
  end
  return tohex(pack(t))
end

function password_new_salt()
  local s = ""
  for _ = 1, 8 do
    s = s .. string.format("%02x", (math.random(0, 255) + (random() or 0)) % 256)
  end
  return s
end

function password_check(password, salt_hex, rounds, hash_hex)
  return #hash_hex == 64 and password_hash(password, salt_hex, rounds) == hash_hex
end
