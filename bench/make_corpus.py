"""Writes the benchmark's documents, the same bytes on every run (fixed seeds).

    python3 make_corpus.py DIR [SCALE]

DIR/xml.xml      about 100 MB x SCALE of realistic XML: an order book with customers,
                 addresses, dated orders, line items, prices and free-text notes
DIR/random.xml   32 MiB x SCALE of random bytes (incompressible)
DIR/zeros.xml    1 GiB x SCALE of zero bytes (a sparse file)

A document that already has its size is kept (the content is fixed by the seed).
"""

import os
import random
import sys

MB = 10**6
MIB = 2**20
GIB = 2**30

WORDS = ("delivery invoice pallet order customer warehouse shipment priority express standard "
         "return refund credit balance account contract renewal discount quantity unit price "
         "total tax net gross weight volume carrier route depot region north south east west "
         "central coastal urgent pending confirmed cancelled packed dispatched delivered signed "
         "damaged replaced inspected approved rejected review note remark contact phone email "
         "morning afternoon evening weekend holiday storage cold dry fragile hazardous").split()
FIRST = "Anna Ben Clara David Eva Felix Greta Hugo Ida Jonas Karla Lukas Mia Noah Olga Paul".split()
LAST = "Adler Becker Fischer Hoffmann Koch Lehmann Meyer Neumann Richter Schmitt Wagner".split()
CITIES = "Aachen Bremen Dresden Erfurt Freiburg Hamburg Kiel Leipzig Mainz Potsdam Ulm".split()
PRODUCTS = ("bolt nut washer bracket hinge spring gasket valve pipe fitting cable clamp sensor "
            "relay switch fuse panel filter pump motor bearing belt chain gear seal").split()


def sentence(rng, low, high):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(low, high))).capitalize() + "."


def customer(rng, number):
    first, last = rng.choice(FIRST), rng.choice(LAST)
    orders = []
    for o in range(rng.randint(1, 6)):
        items = []
        for i in range(rng.randint(1, 8)):
            product = rng.choice(PRODUCTS)
            items.append(
                f'      <item line="{i + 1}" sku="{product[:3].upper()}-{rng.randint(1000, 99999)}">'
                f"<name>{product} {rng.choice(['M4', 'M6', 'M8', 'DN25', 'DN50', '12V', '24V'])}"
                f"</name><quantity unit=\"pcs\">{rng.randint(1, 500)}</quantity>"
                f"<price currency=\"EUR\">{rng.randint(1, 99999) / 100:.2f}</price></item>\n")
        note = (f"      <note>{sentence(rng, 6, 30)}</note>\n" if rng.random() < 0.4 else "")
        orders.append(
            f'    <order id="{number * 10 + o}" date="20{rng.randint(10, 25):02d}-'
            f'{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}" status="'
            f'{rng.choice(["pending", "confirmed", "dispatched", "delivered", "cancelled"])}">\n'
            + "".join(items) + note + "    </order>\n")
    return (f'  <customer id="C{number:08d}">\n'
            f"    <name><first>{first}</first><last>{last}</last></name>\n"
            f"    <address><street>{rng.choice(LAST)}str. {rng.randint(1, 200)}</street>"
            f"<zip>{rng.randint(10000, 99999)}</zip><city>{rng.choice(CITIES)}</city></address>\n"
            f"    <email>{first.lower()}.{last.lower()}{rng.randint(1, 99)}@example.org</email>\n"
            + "".join(orders) + "  </customer>\n")


def write_xml(path, size):
    rng = random.Random(20240501)
    head = b'<?xml version="1.0" encoding="UTF-8"?>\n<orderbook version="2">\n'
    tail = b"</orderbook>\n"
    with open(path, "wb") as f:
        f.write(head)
        written, number, batch = len(head), 0, []
        while written < size - len(tail):
            record = customer(rng, number).encode()
            number += 1
            batch.append(record)
            written += len(record)
            if len(batch) >= 1000:
                f.write(b"".join(batch))
                batch = []
        f.write(b"".join(batch) + tail)


def write_random(path, size):
    rng = random.Random(32)
    with open(path, "wb") as f:
        for offset in range(0, size, MIB):
            f.write(rng.randbytes(min(MIB, size - offset)))


def write_zeros(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def main():
    directory = sys.argv[1]
    scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    os.makedirs(directory, exist_ok=True)
    plan = [("xml.xml", int(100 * MB * scale), write_xml, True),
            ("random.xml", int(32 * MIB * scale), write_random, False),
            ("zeros.xml", int(GIB * scale), write_zeros, False)]
    for name, size, writer, approximate in plan:
        path = os.path.join(directory, name)
        stamp = path + ".size"
        if os.path.exists(path) and os.path.exists(stamp) and open(stamp).read() == str(size):
            continue
        writer(path, size)
        with open(stamp, "w") as f:
            f.write(str(size))
        print(f"  {name}: {os.path.getsize(path):,} bytes" + (" (about)" if approximate else ""))


if __name__ == "__main__":
    main()
