// SPDX-License-Identifier: GPL-3.0-or-later
// A pcapng stream read back, for the tests of what the program writes for
// Wireshark: its section header's size, its interfaces' link types and
// descriptions, and its packets with the names of their interfaces, the RTAC
// serial header's event type and control lines and the bytes after that
// header. Standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

inline uint32_t PcapngLe32(const std::string& s, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

struct TPcapngPacket
{
    std::string port;
    int64_t epochMs = 0;
    uint8_t event = 0;  // the RTAC serial header's event type
    uint8_t lines = 0;  // and its control lines (RTAC_SERIAL_CTS and the like)
    std::vector<uint8_t> bytes;
};

struct TPcapngStream
{
    bool ok = false;
    std::string error;
    size_t sectionHeaderSize = 0;
    std::vector<std::string> interfaces;  // their names, in the order declared
    std::vector<uint16_t> linkTypes;
    std::vector<std::string> descriptions;  // empty where an interface has none
    std::vector<TPcapngPacket> packets;

    // Each port's bytes, in the order of the stream.
    std::map<std::string, std::vector<uint8_t>> Ports() const
    {
        std::map<std::string, std::vector<uint8_t>> ports;
        for (const TPcapngPacket& p : packets)
            ports[p.port].insert(ports[p.port].end(), p.bytes.begin(), p.bytes.end());
        return ports;
    }
};

// Reads the whole blocks of `data`; a block cut short at the end (a stream
// still being written) is left for later.
inline TPcapngStream ReadPcapngStream(const std::string& data)
{
    TPcapngStream stream;
    std::vector<std::string>& names = stream.interfaces;
    size_t at = 0;
    while (at + 12 <= data.size())
    {
        const uint32_t type = PcapngLe32(data, at);
        const uint32_t length = PcapngLe32(data, at + 4);
        if (length < 12 || length % 4 != 0)
        {
            stream.error = "a block of length " + std::to_string(length);
            return stream;
        }
        if (at + length > data.size())
            break;
        if (at == 0 && type != 0x0A0D0D0A)
        {
            stream.error = "no section header first";
            return stream;
        }
        if (type == 0x0A0D0D0A)
            stream.sectionHeaderSize = length;
        if (type == 1)
        {
            stream.linkTypes.push_back(static_cast<uint16_t>(PcapngLe32(data, at + 8) & 0xFFFF));
            std::string name;
            std::string description;
            for (size_t o = at + 16; o + 4 <= at + length - 4;)
            {
                const uint16_t code = static_cast<uint16_t>(PcapngLe32(data, o) & 0xFFFF);
                const uint16_t size = static_cast<uint16_t>(PcapngLe32(data, o) >> 16);
                if (code == 0)
                    break;
                if (code == 2)
                    name = data.substr(o + 4, size);
                if (code == 3)
                    description = data.substr(o + 4, size);
                o += 4 + (size + 3u) / 4 * 4;
            }
            names.push_back(name);
            stream.descriptions.push_back(description);
        }
        if (type == 6)
        {
            const uint32_t id = PcapngLe32(data, at + 8);
            const uint64_t stamp = static_cast<uint64_t>(PcapngLe32(data, at + 12)) << 32 | PcapngLe32(data, at + 16);
            const uint32_t captured = PcapngLe32(data, at + 20);
            if (id >= names.size() || captured < 12)
            {
                stream.error = "a packet of an undeclared interface or without its header";
                return stream;
            }
            TPcapngPacket packet;
            packet.port = names[id];
            packet.epochMs = static_cast<int64_t>(stamp);
            packet.event = static_cast<uint8_t>(data[at + 28 + 8]);
            packet.lines = static_cast<uint8_t>(data[at + 28 + 9]);
            packet.bytes.assign(data.begin() + static_cast<std::ptrdiff_t>(at + 28 + 12),
                                data.begin() + static_cast<std::ptrdiff_t>(at + 28 + captured));
            stream.packets.push_back(std::move(packet));
        }
        at += length;
    }
    stream.ok = true;
    return stream;
}
