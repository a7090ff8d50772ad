"""Write examples/sample.csv: a small, reproducible CSV that exercises the
profiler's column kinds (int, float, str, bool), nulls, a type mismatch, a
quoted field and one malformed record.

    python examples/make_sample.py            # rewrites examples/sample.csv
    python examples/make_sample.py out.csv    # writes elsewhere
"""

import csv
import os
import random
import sys

ROWS = 300
SEED = 20240611

CITIES = ["Lisbon", "Porto", "Braga", "Faro", "Coimbra", "Evora"]
PLANS = ["basic", "plus", "pro", "team, annual"]  # the last one needs quoting


def rows(rng):
    for i in range(1, ROWS + 1):
        price = round(rng.uniform(5.0, 250.0), 2)
        # weight follows price, so the pair shows up among the correlations
        weight = round(price * 0.04 + rng.gauss(0.0, 0.5), 3)
        quantity = rng.randint(1, 40)
        yield {
            "order_id": i,
            "city": rng.choice(CITIES),
            "plan": rng.choice(PLANS),
            "price": price if rng.random() > 0.05 else "",   # ~5% empty cells
            "weight_kg": weight,
            "quantity": quantity if rng.random() > 0.03 else "NA",
            "is_member": rng.choice(["true", "false"]),
            "rating": rng.choice(["1", "2", "3", "4", "5", "N/A"]),
        }


def main(out_path):
    rng = random.Random(SEED)
    data = list(rows(rng))
    data[41]["quantity"] = "twelve"      # a text in an int column: type mismatch
    fields = list(data[0])
    with open(out_path, "w", newline="", encoding="utf-8") as f:
        writer = csv.DictWriter(f, fieldnames=fields, lineterminator="\n")
        writer.writeheader()
        for i, row in enumerate(data):
            writer.writerow(row)
            if i == 150:
                # one record with a field too many: counted as malformed
                f.write("999,Porto,basic,19.99,0.8,3,true,4,extra\n")


if __name__ == "__main__":
    default = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample.csv")
    main(sys.argv[1] if len(sys.argv) > 1 else default)
