-- A real Ardour session around the plug-in, run headless by Ardour's Lua
-- session tool (ardour7-lua) from scripts/validate.sh, in two runs of the tool:
--
--   ardour7-lua session-check.lua make   DIR PLUGIN TYPE SECONDS PRESET SIGNAL
--   ardour7-lua session-check.lua reopen DIR PLUGIN TYPE SECONDS PRESET SIGNAL
--
-- DIR      the folder for the session and its renders (empty for "make")
-- PLUGIN   the plug-in's name or unique id (an LV2 URI) as Ardour lists it
-- TYPE     "LV2" or "VST3"
-- SECONDS  how long to record the test signal through the engine
-- PRESET   id of an export preset that writes 32-bit float WAV files
-- SIGNAL   the Dummy backend's generator that feeds the track's inputs
--
-- "make" records the generator in real time through the plug-in, renders the
-- take with the plug-in on and with it bypassed, and saves the session.
-- "reopen" opens the saved session and renders it once more. Each prints what
-- it learns as "QMZ key value" lines and then its verdict, "QMZ verdict pass"
-- or "QMZ verdict fail <reason>", before it closes the session: Ardour 7's
-- session teardown in this tool hangs or crashes now and then in Ardour's own
-- code, with or without any plug-in, so the caller judges a run by its verdict
-- and stops the tool a little after it.

local phase, dir, plugin, kind = arg[1], arg[2], arg[3], arg[4]
local seconds = tonumber(arg[5]) or 5
local preset, signal = arg[6], arg[7] or "Pink Noise"
local rate, sessionName, trackName = 48000, "qmz-check", "Through"

local function report(key, value)
    print(string.format("QMZ %s %s", key, tostring(value)))
    io.stdout:flush()
end

-- The first failure ends the run with its reason.
local function check(ok, reason)
    if ok then return end
    report("verdict", "fail " .. reason)
    if Session then close_session() end
    quit()
    error(reason)
end

local function step(name)
    report("step", name)
end

local pluginType = ({ LV2 = ARDOUR.PluginType.LV2, VST3 = ARDOUR.PluginType.VST3 })[kind]
check(pluginType ~= nil, "unknown plug-in type '" .. tostring(kind) .. "'")
check(phase == "make" or phase == "reopen", "unknown phase '" .. tostring(phase) .. "'")

--------------------------------------------------------------------------------
-- Reading the renders: RIFF/RF64 WAV with 32-bit float samples.

local function readRender(path)
    local file = io.open(path, "rb")
    if not file then return nil, "cannot open " .. path end
    local bytes = file:read("a")
    file:close()
    local riff = bytes:sub(1, 4)
    if (riff ~= "RIFF" and riff ~= "RF64") or bytes:sub(9, 12) ~= "WAVE" then
        return nil, path .. " is no WAV file"
    end
    local channels, bits, format, first, last
    local at = 13
    while at + 8 <= #bytes do
        local id, size = bytes:sub(at, at + 3), string.unpack("<I4", bytes, at + 4)
        if id == "fmt " then
            format, channels = string.unpack("<I2I2", bytes, at + 8)
            bits = string.unpack("<I2", bytes, at + 22)
            if format == 0xFFFE then format = string.unpack("<I2", bytes, at + 32) end
        elseif id == "data" then
            -- RF64 keeps the real size elsewhere; the data runs to the end.
            first, last = at + 8, math.min(#bytes, at + 7 + (size == 0xFFFFFFFF and #bytes or size))
        end
        at = at + 8 + size + (size % 2)
    end
    if not first or not channels then return nil, path .. " has no audio" end
    if format ~= 3 or bits ~= 32 then return nil, path .. " is not 32-bit float" end
    local samples, n = {}, 0
    for pos = first, last - 3, 4 do
        n = n + 1
        samples[n] = string.unpack("<f", bytes, pos)
    end
    return { samples = samples, channels = channels, frames = n // channels }
end

local function decibels(x)
    if x <= 0 then return -200 end
    return 20 * math.log(x, 10)
end

-- Peak, RMS and the count of NaN or infinite samples of one render, and the
-- peak difference against another one.
local function measure(take)
    local peak, sum, bad = 0, 0, 0
    for _, v in ipairs(take.samples) do
        if v ~= v or v == math.huge or v == -math.huge then
            bad = bad + 1
        else
            peak = math.max(peak, math.abs(v))
            sum = sum + v * v
        end
    end
    local rms = #take.samples > 0 and math.sqrt(sum / #take.samples) or 0
    return { peak = decibels(peak), rms = decibels(rms), bad = bad }
end

local function difference(a, b)
    local worst = 0
    for i = 1, math.min(#a.samples, #b.samples) do
        local d = math.abs(a.samples[i] - b.samples[i])
        if d == d then worst = math.max(worst, d) end
    end
    return decibels(worst)
end

--------------------------------------------------------------------------------

local function renderPath(name)
    -- The preset names the file after the range alone.
    return dir .. "/renders/" .. name .. ".wav"
end

local function readBack(name)
    local result, err = readRender(renderPath(name))
    check(result ~= nil, tostring(err))
    return result
end

local function render(name, length)
    local export = Session:simple_export()
    export:set_folder(dir .. "/renders")
    export:set_name(name)
    check(export:set_preset(preset), "Ardour has no export preset " .. preset)
    export:set_range(0, length)
    check(export:check_outputs(), "the master bus has no outputs to render")
    check(export:run_export(), "rendering '" .. name .. "' failed")
    return readBack(name)
end

local function findInsert(track)
    local proc = track:nth_plugin(0)
    check(not proc:isnil(), "the track holds no plug-in")
    local plug = proc:to_insert():plugin(0)
    check(plug:unique_id() == plugin or plug:name() == plugin, "the track holds another plug-in: " .. plug:name())
    check(proc:active(), "the plug-in is not active")
    report("plugin", plug:name() .. " by " .. plug:maker() .. " <" .. plug:unique_id() .. ">")
    report("latency", proc:signal_latency())
    return proc
end

-- The end of the take: the range that is rendered.
local function takeLength(track)
    local regions = track:playlist():region_list()
    check(regions:size() >= 1, "the track holds no recording")
    local length = 0
    for region in regions:iter() do
        length = math.max(length, region:position():samples() + region:length():samples())
    end
    return length
end

step("engine")
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
check(backend ~= nil, "Ardour has no Dummy backend")
backend:set_device_name(signal)
backend:set_buffer_size(512)

local function recordTake(track)
    local _, ports = AudioEngine:get_backend_ports("", ARDOUR.DataType("audio"),
                                                   ARDOUR.PortFlags.IsOutput | ARDOUR.PortFlags.IsPhysical,
                                                   C.StringVector())
    local sources = {}
    for name in ports[4]:iter() do sources[#sources + 1] = name end
    check(#sources >= 2, "the Dummy backend offers fewer than two inputs")
    for channel = 0, 1 do
        local input = track:input():audio(channel)
        input:disconnect_all()
        input:connect(sources[channel + 1])
        check(input:connected(), "could not connect the track's input " .. channel)
    end

    track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
    Session:maybe_enable_record(false)
    Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
    local waited = 0
    while waited < seconds do
        sleep(0.5)
        waited = waited + 0.5
        check(AudioEngine:running(), "the audio engine stopped while recording")
    end
    Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
    sleep(1)
    Session:disable_record(false, false)
    track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
end

local function describe(name, take)
    local m = measure(take)
    report(name, string.format("%d frames, %d channels, peak %.2f dBFS, RMS %.2f dBFS, %d NaN/Inf", take.frames,
                               take.channels, m.peak, m.rms, m.bad))
    return m
end

if phase == "make" then
    step("session")
    check(create_session(dir .. "/session", sessionName, rate) ~= nil, "Ardour could not create a session")
    check(AudioEngine:running(), "the audio engine does not run")
    report("engine", string.format("%s, %s, %d Hz", AudioEngine:current_backend_name(), backend:device_name(),
                                    Session:nominal_sample_rate()))
    local tracks = Session:new_audio_track(2, 2, nil, 1, trackName, ARDOUR.PresentationInfo.max_order,
                                           ARDOUR.TrackMode.Normal, true)
    check(tracks:size() == 1, "Ardour could not add a stereo track")
    local track = tracks:front()

    step("plugin")
    local made = ARDOUR.LuaAPI.new_plugin(Session, plugin, pluginType, "")
    if made:isnil() then
        local seen = {}
        for info in ARDOUR.LuaAPI.list_plugins():iter() do
            if info.type == pluginType then seen[#seen + 1] = info.name .. " <" .. info.unique_id .. ">" end
        end
        check(false, "Ardour lists no " .. kind .. " plug-in '" .. plugin .. "' (it lists: " ..
              (#seen > 0 and table.concat(seen, ", ") or "none") .. ")")
    end
    check(track:add_processor_by_index(made, 0, nil, true) == 0, "Ardour could not insert the plug-in")
    local proc = findInsert(track)

    step("record")
    recordTake(track)
    local length = takeLength(track)
    report("recorded", length .. " samples")
    check(length >= seconds * rate / 2, "the transport recorded only " .. length .. " samples")

    step("render")
    local through = render("through", length)
    step("render-bypassed")
    proc:deactivate()
    local around = render("bypassed", length)
    proc:activate()

    local m = describe("render", through)
    local bypassDiff = difference(through, around)
    report("bypassed-difference", string.format("%.2f dBFS", bypassDiff))
    check(through.frames >= length * 0.99, "the render holds " .. through.frames .. " of " .. length .. " frames")
    check(m.bad == 0, "the render holds " .. m.bad .. " NaN or infinite samples")
    check(m.peak > -60, string.format("the render through the plug-in is silent (peak %.2f dBFS)", m.peak))
    -- A fresh instance has no plan: the chain is meant to leave the signal as it is.
    check(bypassDiff < -100, string.format("a fresh instance changes the signal (%.2f dBFS from bypassed)", bypassDiff))

    step("save")
    check(Session:save_state("", false, false, false, false, false) == 0, "Ardour could not save the session")
else
    step("reopen")
    check(load_session(dir .. "/session", sessionName) ~= nil, "Ardour could not open the saved session")
    local route = Session:route_by_name(trackName)
    check(not route:isnil(), "the reopened session lost the track")
    findInsert(route:to_track())

    step("render-reopened")
    local again = render("reopened", takeLength(route:to_track()))
    local m = describe("render-reopened", again)
    local reopenDiff = difference(readBack("through"), again)
    report("reopened-difference", string.format("%.2f dBFS", reopenDiff))
    check(m.bad == 0, "the render holds " .. m.bad .. " NaN or infinite samples")
    check(reopenDiff < -100, string.format("the reopened session renders differently (%.2f dBFS)", reopenDiff))
end

report("verdict", "pass")
step("close")
close_session()
quit()
